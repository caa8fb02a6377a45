// Empty: the targets built from it only compile the tests' precompiled
// headers (tests/CMakeLists.txt).
