# Compiling a library's files in batches shares the work that every file repeats: above all the
# JSON library's templates, instantiated and compiled again in each file, which take over half of a
# file's compile time. A batch of 8 files compiles in about a third of the time of its files one by
# one, so a clean build takes far less, while an edit recompiles its whole batch: scripts/test turns
# it on and day-to-day builds leave it off.
option(TOVRIN_UNITY_SOURCES "Compile each library's files in batches" OFF)

# In a batch the unnamed namespaces of its files are one: helpers there (constants, small
# functions, logging categories) need names distinct from those of the other files of the library,
# and a category shared by an area is declared once in a header of that area. A file that cannot
# follow this is listed here, relative to src, and compiled on its own; none is at present.
set(TOVRIN_UNITY_SEPARATE_FILES
)

if(TOVRIN_UNITY_SOURCES)
    set(unity_targets tovrin_models tovrin_platform tovrin_core tovrin_controllers tovrin_ui
        tovrin_ui_web tovrin_app tovrin_runner_kit tovrin_loopback_http tovrin_devcloud_kit)
    list(TRANSFORM TOVRIN_UNITY_SEPARATE_FILES PREPEND ${CMAKE_SOURCE_DIR}/src/
         OUTPUT_VARIABLE separate_files)
    foreach(target ${unity_targets})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # In a batch every file is an included file, so types in unnamed namespaces used by
        # members would be reported as if a header declared them.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        set_source_files_properties(${separate_files} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endif()
