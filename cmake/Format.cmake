# `format` rewrites every C++ file of the project with the repository's
# .clang-format; `format-check` changes nothing and fails on the first file
# that differs. Version 14 is the one the tree is formatted with: other
# versions break some lines differently.
find_program(TAVREL_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(TAVREL_CLANG_FORMAT)
    set(_format_dirs admin bench codepage dbtool fuzz jet4 platform profile sdtapi service tests)
    set(_format_globs)
    foreach(_dir IN LISTS _format_dirs)
        list(APPEND _format_globs ${PROJECT_SOURCE_DIR}/${_dir}/*.cpp ${PROJECT_SOURCE_DIR}/${_dir}/*.h)
    endforeach()
    file(GLOB_RECURSE _format_files CONFIGURE_DEPENDS ${_format_globs})
    # Tools the end-to-end tests install may carry C++ of their own.
    list(FILTER _format_files EXCLUDE REGEX "/node_modules/")
    add_custom_target(format
        COMMAND ${TAVREL_CLANG_FORMAT} -i ${_format_files}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Formatting the C++ sources"
        VERBATIM)
    add_custom_target(format-check
        COMMAND ${TAVREL_CLANG_FORMAT} --dry-run --Werror ${_format_files}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Checking the C++ sources' formatting"
        VERBATIM)
endif()
