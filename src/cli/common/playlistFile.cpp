// Reading .m3u/.m3u8 (one entry a line, # comments) and .pls (FileN=entry)
// playlists.
#include "cli/common/playlistFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/common/safeText.h"
#include "support/fileOpen.h"

namespace fcreplay::cli {

namespace {

std::string lowerExtension(const std::string &path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension = path.substr(dot + 1);
  for (char &c : extension)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// No playlist comes near this; a larger file is no playlist.
constexpr size_t maxPlaylistBytes = 4u << 20;

bool readText(const std::string &path, std::string &text, std::string &why) {
  std::FILE *in = openRegularStream(path.c_str(), why);
  if (in == nullptr)
    return false;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    text.append(buffer, n);
    if (text.size() > maxPlaylistBytes) {
      std::fclose(in);
      why = "larger than 4 MiB, which no playlist is";
      return false;
    }
  }
  const bool error = std::ferror(in) != 0;
  std::fclose(in);
  if (error)
    why = "read error";
  return !error;
}

std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
    ++start;
  return line.substr(start);
}

bool isUrl(const std::string &entry) {
  const size_t colon = entry.find("://");
  if (colon == std::string::npos || colon == 0)
    return false;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i])) && entry[i] != '+' && entry[i] != '-' &&
        entry[i] != '.')
      return false;
  return true;
}

bool isAbsolute(const std::string &entry) {
#ifdef _WIN32
  if (entry.size() > 1 && entry[1] == ':')
    return true;
  if (!entry.empty() && entry[0] == '\\')
    return true;
#endif
  return !entry.empty() && entry[0] == '/';
}

// The entry a playlist's line names; empty for a comment or a line that
// names no file. In .pls, [playlist], NumberOfEntries=, TitleN=, LengthN=
// and Version= say nothing about the files; in .m3u, #EXTM3U, #EXTINF and
// other comments start with #.
std::string entryOfLine(const std::string &line, bool pls) {
  if (!pls)
    return line[0] == '#' ? "" : line;
  if (line.size() < 5 || (line.compare(0, 4, "File") != 0 && line.compare(0, 4, "file") != 0))
    return "";
  const size_t equals = line.find('=');
  return equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
}

// The folder of the playlist `list`, with its separator ("" for the current
// one): relative entries are found from there.
std::string folderOf(const std::string &list) {
  const size_t slash = list.find_last_of(
#ifdef _WIN32
      "/\\"
#else
      "/"
#endif
  );
  return slash == std::string::npos ? "" : list.substr(0, slash + 1);
}

// Adds a line's entry, or says why it is skipped.
void addEntry(std::string entry, const std::string &list, size_t lineNumber,
              const std::string &folder, std::vector<std::string> &out) {
  auto skip = [&](const char *what) {
    std::fprintf(stderr, "fcreplay: %s:%zu: %s skipped: %s\n", terminalText(list).c_str(),
                 lineNumber, what, terminalText(entry).c_str());
  };
  if (entry.rfind("file://", 0) == 0 && entry.size() > 7 && entry[7] == '/') {
    entry.erase(0, 7); // a local file written as a URL
  } else if (isUrl(entry)) {
    skip("URL (only files play)");
    return;
  }
  if (isPlaylistFile(entry)) {
    skip("playlist inside a playlist (not followed)");
    return;
  }
  out.push_back(isAbsolute(entry) ? entry : folder + entry);
}

void expandOne(const std::string &list, std::vector<std::string> &out, bool &failed) {
  std::string text, why;
  if (!readText(list, text, why)) {
    std::fprintf(stderr, "fcreplay: %s: cannot read the playlist: %s\n", terminalText(list).c_str(),
                 why.c_str());
    failed = true;
    return;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) // a UTF-8 byte order mark
    text.erase(0, 3);
  const std::string folder = folderOf(list);
  const bool pls = lowerExtension(list) == "pls";
  size_t lineNumber = 0;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty())
      continue;
    if (std::string entry = entryOfLine(line, pls); !entry.empty())
      addEntry(std::move(entry), list, lineNumber, folder, out);
  }
}

} // namespace

bool isPlaylistFile(const std::string &path) {
  const std::string extension = lowerExtension(path);
  return extension == "m3u" || extension == "m3u8" || extension == "pls";
}

std::vector<std::string> expandPlaylists(const std::vector<std::string> &modules, bool &failed) {
  std::vector<std::string> out;
  for (const std::string &path : modules) {
    if (path != "-" && isPlaylistFile(path))
      expandOne(path, out, failed);
    else
      out.push_back(path);
  }
  return out;
}

} // namespace fcreplay::cli
