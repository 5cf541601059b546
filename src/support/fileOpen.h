// Opening files by name on every platform. Names are UTF-8; on Windows they
// are converted to UTF-16 and opened with the wide-character calls, so that
// any name the system allows can be given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace fcreplay {

// Opens `path` for reading in binary mode when it names a regular file and
// returns the file descriptor (the C runtime's on Windows), with the file's
// length in `size`. FIFOs and devices are refused without blocking ("not a
// regular file"), a folder with "is a directory". On failure returns -1 and
// puts the reason in `why`.
int openRegularFile(const char *path, uint64_t &size, std::string &why);

// The same, as a stream.
std::FILE *openRegularStream(const char *path, std::string &why);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 name; empty (with the reason in `why`) when
// `utf8` is empty or not valid UTF-8.
std::wstring widePath(const char *utf8, std::string &why);
// The UTF-8 form of a UTF-16 text.
std::string utf8Text(const wchar_t *wide);
#endif

} // namespace fcreplay
