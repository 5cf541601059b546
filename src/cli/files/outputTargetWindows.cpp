// Checks of the output name on Windows (the POSIX version is
// outputTarget.cpp): the same refusals, with the file system's own notion of
// one file (volume and file index) for the module named as the output.
#include "cli/files/outputTarget.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "cli/common/safeText.h"
#include "support/fileOpen.h"

namespace fcreplay::cli {

namespace {

// The volume and index that identify a file, or false when it cannot be
// opened.
bool fileIdentity(const std::wstring &name, BY_HANDLE_FILE_INFORMATION &info) {
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

} // namespace

std::string checkOutputTarget(const std::string &output, const std::string &module, bool force,
                              OutputTarget &target) {
  const std::string shown = terminalText(output);
  target = {output, false};
  std::string why;
  const std::wstring name = widePath(output.c_str(), why);
  if (name.empty())
    return "cannot write " + shown + ": " + why;
  struct _stat64 st {};
  if (_wstat64(name.c_str(), &st) != 0)
    return ""; // a new file (a missing folder is reported when it is created)
  BY_HANDLE_FILE_INFORMATION out{}, in{};
  const std::wstring moduleName = widePath(module.c_str(), why);
  if (!moduleName.empty() && fileIdentity(name, out) && fileIdentity(moduleName, in) &&
      out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
      out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow)
    return shown + " is the module being rendered; choose another output name";
  const unsigned type = unsigned(st.st_mode & _S_IFMT);
  if (type == _S_IFDIR)
    return "cannot write " + shown + ": it is a folder";
  if (!force)
    return shown + " exists; use -f to overwrite it" +
           (type == _S_IFREG ? "" : " (it is a device, written in place)");
  if (type != _S_IFREG)
    target.inPlace = true;
  return "";
}

} // namespace fcreplay::cli
