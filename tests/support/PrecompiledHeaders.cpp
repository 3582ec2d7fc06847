// The program that owns the test programs' precompiled headers (cmake/Tazlo.cmake): GoogleTest
// and the standard library's most used headers, parsed once for every test program of a build.
// It holds no tests of its own.
