# The system's single JSON header ends with two string-literal operators ("..."_json and
# "..."_json_pointer) whose inline bodies make every translation unit that includes it instantiate the
# whole JSON parser once more at its end: over a second of compile time per file, precompiled header or
# not, in a code base where most files include it. Nothing here uses those operators, so the build puts
# a copy of the header without them in its generated include folder, which every target searches before
# the system folders. The copy is made from the installed header at configure time; when its layout is
# not the expected one, no copy is made and the system header is used as it is.
function(tovrin_generate_json_header output_dir)
    find_file(system_header nlohmann/json.hpp NO_CACHE REQUIRED)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${system_header})
    file(READ ${system_header} text)

    set(block_start "inline namespace literals\n{")
    set(block_end "}  // namespace literals\n")
    string(FIND "${text}" "${block_start}" start)
    string(FIND "${text}" "${block_end}" end)
    string(FIND "${text}" "using nlohmann::literals::json_literals::operator" using_line)

    set(copy ${output_dir}/nlohmann/json.hpp)
    if(start EQUAL -1 OR end LESS_EQUAL start OR using_line LESS end)
        message(STATUS "JSON header layout not recognised; using ${system_header} as it is")
        file(REMOVE ${copy})
        return()
    endif()

    string(LENGTH "${block_end}" end_length)
    math(EXPR tail_start "${end} + ${end_length}")
    string(SUBSTRING "${text}" 0 ${start} head)
    string(SUBSTRING "${text}" ${tail_start} -1 tail)
    string(REGEX REPLACE "\n[ \t]*using nlohmann::literals::json_literals::operator[^\n]*" "" tail "${tail}")

    file(WRITE ${copy}.new "// Generated from ${system_header} without its string-literal operators.\n${head}${tail}")
    file(COPY_FILE ${copy}.new ${copy} ONLY_IF_DIFFERENT)
    file(REMOVE ${copy}.new)
endfunction()
