// Files the build puts beside the test program: the module and the PiPL bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

// Resolves files against the running executable's own folder, so the result does not depend on the
// working directory. The system's path is cut at its last separator; without one, as when the
// lookup fails, the folder becomes ".".
inline std::string besideTestProgram(const std::string& name) {
  char path[4096] = {};
#if defined(_WIN32)
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
  std::string self(path, n);
  const std::size_t slash = self.find_last_of("\\/");
#else
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self(path, n > 0 ? std::size_t(n) : 0);
  const std::size_t slash = self.find_last_of('/');
#endif
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

inline std::string modulePath() { return besideTestProgram(FERROWISP_MODULE_FILE); }

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
