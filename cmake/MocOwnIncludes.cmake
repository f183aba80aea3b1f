# moc follows every #include of a file as far as its include folders reach, to learn the macros
# defined there. With the folders of Qt and the standard library that is thousands of headers, a
# second or more for each of the project's files, while the project's classes use only macros moc
# knows by itself (Q_OBJECT, Q_PROPERTY, Q_SIGNALS and the like; QT_NO_KEYWORDS is on). Given the
# project's own folders only, moc writes the same code in about a fortieth of the time. AUTOMOC
# has no setting for moc's include folders, so the targets run moc through a small wrapper that
# leaves the others out.
#
# tovrin_moc_own_includes(directory): every target below directory that uses AUTOMOC.
function(tovrin_moc_own_includes directory)
    if(WIN32)
        return()
    endif()
    get_target_property(real_moc Qt6::moc LOCATION)
    if(NOT real_moc)
        return()
    endif()
    set(TOVRIN_REAL_MOC ${real_moc})
    set(wrapper ${CMAKE_BINARY_DIR}/moc_own_includes)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/moc_own_includes.in ${wrapper} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(directories ${directory})
    while(directories)
        list(POP_FRONT directories current)
        get_property(targets DIRECTORY ${current} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
            endif()
        endforeach()
        get_property(subdirectories DIRECTORY ${current} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
    endwhile()
endfunction()
