/*
 * Parses INI-style text into an ordered list of sections, each holding key=value items together
 * with the comment lines that came before them and any trailing comment after the delimiter. It
 * then answers typed lookups against that list. Load reads a regular file whole and passes the
 * bytes to LoadFromMemory. LoadFromMemory clears earlier state, creates a first section with no
 * name set for keys that appear before any header, and sends header lines to UpdateSection and
 * other lines to AddKeyValuePair. Failures set lastError and return a RET_ code, and the getters
 * search sections in order by exact name and key.
 */
#include "fileHelper.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace OrynSdk {

// The same "//" prefix marks both whole-line comments and trailing comments on content lines.
fileHelper::fileHelper() : commentDelimiter("//") {}

fileHelper::~fileHelper() { release(); }

// Only the sections are dropped here; the loaders overwrite filePath and lastError themselves.
void fileHelper::release() { sections.clear(); }

bool fileHelper::StartWith(const std::string& s, const std::string& prefix) {
  // An empty prefix matches every string.
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool fileHelper::IsCommentLine(const std::string& line) const { return StartWith(line, commentDelimiter); }

// The classification functions take an unsigned char value (or EOF); bytes
// of 0x80 and above must not reach them as negative numbers.
void fileHelper::trim(std::string& s) {
  size_t begin = 0;
  while (begin < s.size() && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  size_t end = s.size();
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  s = s.substr(begin, end - begin);
}

// Lengths must match before any byte is compared, so "TRUE" equals "true" but "true " does not.
bool fileHelper::StringCmpIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Only the first separator splits, so "a=b=c" gives key "a" and value "b=c"; with no separator the
// whole trimmed line goes to left and false is returned.
bool fileHelper::split(const std::string& s, const std::string& separator, std::string* left,
                       std::string* right) {
  const size_t pos = s.find(separator);
  if (pos == std::string::npos) {
    *left = s;
    trim(*left);
    right->clear();
    return false;
  }
  *left = s.substr(0, pos);
  *right = s.substr(pos + separator.size());
  trim(*left);
  trim(*right);
  return true;
}

// A line with no '=' fails; "key=" succeeds with an empty value.
bool fileHelper::parse(const std::string& s, std::string* key, std::string* value) {
  return split(s, "=", key, value);
}

// Text after the first ']' is ignored, so "[ net ]x" names the section "net"; close == 1 means the
// header is "[]".
int fileHelper::UpdateSection(const std::string& content, const std::string& comment, fileSection** current) {
  const size_t close = content.find(']');
  if (close == std::string::npos) {
    lastError = "no matched ] found!";
    return RET_NO_CLOSING_BRACKET;
  }
  if (close == 1) {
    lastError = "section name is empty";
    return RET_EMPTY_SECTION_NAME;
  }
  std::string name = content.substr(1, close - 1);
  trim(name);
  // The duplicate check is exact and case-sensitive.
  for (const auto& sec : sections) {
    if (sec->name == name) {
      lastError = "section " + name + "already exist";
      return RET_DUPLICATE_SECTION;
    }
  }
  auto section = std::make_unique<fileSection>();
  section->name = name;
  section->comment = comment;
  *current = section.get();
  sections.push_back(std::move(section));
  return RET_OK;
}

int fileHelper::AddKeyValuePair(const std::string& content, const std::string& comment,
                                const std::string& rightComment, fileSection* section) {
  fileItem item;
  if (!parse(content, &item.key, &item.value)) {
    lastError = "parse line failed:" + content;
    return RET_PARSE_LINE_FAILED;
  }
  item.comment = comment;
  item.rightComment = rightComment;
  // Items keep file order; a repeated key is stored again, but getValue returns the first one.
  section->items.push_back(std::move(item));
  return RET_OK;
}

int fileHelper::Load(const std::string& path) {
  // Only regular files: a directory would read as empty, and a FIFO or a
  // device could block or never end.
  struct stat st {};
  std::ifstream in;
  // If stat fails or the path is not a regular file, the stream stays closed and the error branch
  // below runs.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    in.open(path, std::ios::in | std::ios::binary);
  }
  if (!in.is_open()) {
    // A failed load still resets to a single empty section, so data from an earlier load is not
    // served afterwards.
    release();
    filePath = path;
    sections.push_back(std::make_unique<fileSection>());
    lastError = "open " + path + "file failed!";
    return RET_OPEN_FAILED;
  }
  // The file is read in binary mode; a '\r' before each '\n' is later stripped by trim as
  // whitespace.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadFromMemory(text.data(), text.size(), path);
}

int fileHelper::LoadFromMemory(const char* data, size_t size, const std::string& name) {
  release();
  filePath = name;
  sections.push_back(std::make_unique<fileSection>());
  fileSection* current = sections.back().get();
  // Null data is parsed as empty input, leaving only the leading section.
  if (data == nullptr) size = 0;

  // Lines end at '\n'; a last line without one still counts, an empty tail
  // after the final '\n' does not.
  std::string pendingComment;
  std::string line;
  size_t pos = 0;
  while (pos < size) {
    const void* found = std::memchr(data + pos, '\n', size - pos);
    // For "a=1\nb=2" (size 7), the first search finds '\n' at 3, so the line is "a=1" and pos
    // becomes 4; the next search finds none, so end is 7, the line is "b=2" and pos 8 ends the
    // loop.
    const size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
    line.assign(data + pos, end - pos);
    pos = end + 1;
    trim(line);
    if (line.empty()) {
      // Blank lines add newlines to the pending comment, so the spacing before an entry is kept
      // with it.
      pendingComment += "\n";
      continue;
    }
    if (IsCommentLine(line)) {
      pendingComment += line + "\n";
      continue;
    }
    std::string content;
    std::string rightComment;
    // "port=80 // web" gives content "port=80" and rightComment "web"; a value containing "//" is
    // cut there, and a header's trailing comment is discarded.
    split(line, commentDelimiter, &content, &rightComment);
    const int ret = StartWith(content, "[") ? UpdateSection(content, pendingComment, &current)
                                            : AddKeyValuePair(content, pendingComment, rightComment, current);
    // Parsing stops at the first bad line, and the sections already built are kept.
    if (ret != RET_OK) return ret;
    // The pending comment is cleared only once a header or item takes it, so comments attach to
    // the next entry.
    pendingComment.clear();
  }
  return RET_OK;
}

int fileHelper::getValue(const std::string& section, const std::string& key, std::string* value,
                         std::string* comment) {
  // The first section with this name decides the result; a missing key there ends the search with
  // RET_KEY_NOT_FOUND.
  for (const auto& sec : sections) {
    if (sec->name != section) continue;
    for (const fileItem& item : sec->items) {
      if (item.key == key) {
        if (value != nullptr) *value = item.value;
        if (comment != nullptr) *comment = item.comment;
        return RET_OK;
      }
    }
    lastError = "not find the key " + key;
    return RET_KEY_NOT_FOUND;
  }
  lastError = "not find the section " + section;
  return RET_SECTION_NOT_FOUND;
}

int fileHelper::getValue(const std::string& section, const std::string& key, std::string* value) {
  return getValue(section, key, value, nullptr);
}

int fileHelper::GetStringValue(const std::string& section, const std::string& key, std::string* out) {
  return getValue(section, key, out);
}

void fileHelper::GetStringValueOrDefault(const std::string& section, const std::string& key, std::string* out,
                                         const std::string& defaultValue) {
  // GetStringValue writes out only on success, so any failure leaves the default.
  if (GetStringValue(section, key, out) != RET_OK) *out = defaultValue;
}

int fileHelper::GetIntValue(const std::string& section, const std::string& key, int* out) {
  std::string value;
  const int ret = getValue(section, key, &value);
  if (ret != RET_OK) return ret;
  // strtol reports no parse errors here, so "12abc" gives 12 and "abc" gives 0, both with RET_OK;
  // the clamps matter only where long is wider than int.
  const long v = std::strtol(value.c_str(), nullptr, 10);
  if (v > INT_MAX) {
    *out = INT_MAX;
  } else if (v < INT_MIN) {
    *out = INT_MIN;
  } else {
    *out = static_cast<int>(v);
  }
  return RET_OK;
}

void fileHelper::GetIntValueOrDefault(const std::string& section, const std::string& key, int* out,
                                      int defaultValue) {
  if (GetIntValue(section, key, out) != RET_OK) *out = defaultValue;
}

int fileHelper::GetDoubleValue(const std::string& section, const std::string& key, double* out) {
  std::string value;
  const int ret = getValue(section, key, &value);
  if (ret != RET_OK) return ret;
  *out = std::strtod(value.c_str(), nullptr);
  return RET_OK;
}

void fileHelper::GetDoubleValueOrDefault(const std::string& section, const std::string& key, double* out,
                                         double defaultValue) {
  if (GetDoubleValue(section, key, out) != RET_OK) *out = defaultValue;
}

int fileHelper::GetBoolValue(const std::string& section, const std::string& key, char* out) {
  std::string value;
  const int ret = getValue(section, key, &value);
  if (ret != RET_OK) return ret;
  // Any other text, such as "yes", leaves *out untouched and still returns RET_OK, so the
  // OrDefault variant does not apply its default then.
  if (StringCmpIgnoreCase(value, "true") || StringCmpIgnoreCase(value, "1")) {
    *out = 1;
  } else if (StringCmpIgnoreCase(value, "false") || StringCmpIgnoreCase(value, "0")) {
    *out = 0;
  }
  return RET_OK;
}

void fileHelper::GetBoolValueOrDefault(const std::string& section, const std::string& key, char* out,
                                       int defaultValue) {
  // The int default is narrowed to char.
  if (GetBoolValue(section, key, out) != RET_OK) *out = static_cast<char>(defaultValue);
}

fileSection* fileHelper::getSection(const std::string& name) {
  for (const auto& sec : sections) {
    // The returned pointer is owned by sections and stops being valid after release or a reload.
    if (sec->name == name) return sec.get();
  }
  return nullptr;
}

int fileHelper::GetSectionNum() const { return static_cast<int>(sections.size()); }

// Names are appended without clearing, so the count includes any entries the caller already had.
int fileHelper::GetSections(std::vector<std::string>& names) const {
  for (const auto& sec : sections) names.push_back(sec->name);
  return static_cast<int>(names.size());
}

// Writes every section and item, with their comments, to stdout for debugging.
void fileHelper::print() const {
  std::puts("############ print start ############");
  std::printf("filePath:[%s]\n", filePath.c_str());
  std::printf("commentDelimiter:[%s]\n", commentDelimiter.c_str());
  for (const auto& sec : sections) {
    std::printf("comment :[\n%s]\n", sec->comment.c_str());
    std::printf("section :\n[%s]\n", sec->name.c_str());
    if (!sec->rightComment.empty()) std::printf("rightComment:\n%s", sec->rightComment.c_str());
    for (const fileItem& item : sec->items) {
      std::printf("    comment :[\n%s]\n", item.comment.c_str());
      std::printf("    parm    :%s=%s\n", item.key.c_str(), item.value.c_str());
      if (!item.rightComment.empty()) std::printf("    rcomment:[\n%s]\n", item.rightComment.c_str());
    }
  }
  std::puts("############ print end ############");
}

}  // namespace OrynSdk
