#pragma once

// What the app library shows of itself to the program that loads it. Everything in the library
// is compiled hidden; the runner calls only the entry and the few runtime classes marked with
// QOX_APP_EXPORT (its channels, its scheduler and the errors that cross between the two), which
// therefore live once, in the library. The code that goes into the library is compiled with
// QOX_BUILDING_APP: on Windows it exports these.
// A program linked against the library as a DLL defines QOX_APP_DLL_IMPORT; code compiled
// straight into a program or a static library (the Windows backends' test programs) takes
// neither attribute.
#if defined(_WIN32)
#if defined(QOX_BUILDING_APP)
#define QOX_APP_EXPORT __declspec(dllexport)
#elif defined(QOX_APP_DLL_IMPORT)
#define QOX_APP_EXPORT __declspec(dllimport)
#else
#define QOX_APP_EXPORT
#endif
#else
#define QOX_APP_EXPORT __attribute__((visibility("default")))
#endif
