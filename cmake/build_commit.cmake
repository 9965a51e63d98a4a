# Writes OUTPUT, a source file with the version and the commit the program is built from
# (`git describe --always --dirty` of SOURCE_DIR, "unknown" outside a git checkout), run at
# every build and rewritten only when its text changes, so that nothing else is rebuilt.
execute_process(
    COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
    OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR commit STREQUAL "")
    set(commit "unknown")
endif()
string(CONCAT text
    "// Written by cmake/build_commit.cmake at build time.\n"
    "#include \"cli/build_info.h\"\n"
    "const char* const vboard::kVersion = \"${VERSION}\";\n"
    "const char* const vboard::kBuildCommit = \"${commit}\";\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
