#pragma once

// Where the tests find the programs and files the build made and the source files they read.
// The build hands each program's path to a test relative to the top of its build folder
// (qox_test_programs in cmake/QoxTesting.cmake), so the compiled tests do not depend on where
// the checkout lies and a clean clone in another folder takes them from the compiler cache.
// These give the full path at run time.
namespace qox::testing {

// The build folder's top (the nearest folder above the running program that holds
// CMakeCache.txt) followed by `inside`. The text lives as long as the program.
const char* inBuild(const char* inside);

// The checkout the build was configured from, followed by `inside`.
const char* inSource(const char* inside);

}  // namespace qox::testing
