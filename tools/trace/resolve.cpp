#include "resolve.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "records.hpp"

namespace {

// An ELF file opened for reading; elf() is null where it cannot be read.
class ElfFile {
public:
  explicit ElfFile(const std::string &path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      return;
    elf_version(EV_CURRENT);
    elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
    if (elf_ != nullptr)
      dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
  }
  ElfFile(const ElfFile &) = delete;
  ElfFile &operator=(const ElfFile &) = delete;
  ~ElfFile() {
    if (dwarf_ != nullptr)
      dwarf_end(dwarf_);
    if (elf_ != nullptr)
      elf_end(elf_);
    if (fd_ >= 0)
      close(fd_);
  }

  Elf *elf() const { return elf_; }
  // Null where the file has no compilation unit: its sections of debug
  // information stripped, or never written.
  Dwarf *dwarf() const {
    Dwarf_CU *unit = nullptr;
    Dwarf_Die die;
    return dwarf_ != nullptr && dwarf_get_units(dwarf_, nullptr, &unit, nullptr,
                                                nullptr, &die, nullptr) == 0
               ? dwarf_
               : nullptr;
  }

private:
  int fd_ = -1;
  Elf *elf_ = nullptr;
  Dwarf *dwarf_ = nullptr;
};

// Where the debug information that was taken out of an object may lie, as
// the debuggers look for it: by its build ID, or by the name that its
// .gnu_debuglink gives, beside it or under DEBUG_ROOT.
constexpr char DEBUG_ROOT[] = "/usr/lib/debug";

std::vector<std::string> debugFilesOf(const std::string &path, Elf *elf) {
  std::vector<std::string> files;
  const void *id = nullptr;
  const ssize_t length = dwelf_elf_gnu_build_id(elf, &id);
  if (length > 1) {
    std::string hex;
    for (ssize_t i = 0; i < length; i++) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x",
                    static_cast<const unsigned char *>(id)[i]);
      hex += digits;
    }
    files.push_back(std::string(DEBUG_ROOT) + "/.build-id/" + hex.substr(0, 2) +
                    "/" + hex.substr(2) + ".debug");
  }
  GElf_Word crc = 0;
  if (const char *link = dwelf_elf_gnu_debuglink(elf, &crc)) {
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    for (const std::string &in :
         {directory, directory + ".debug/", DEBUG_ROOT + directory})
      if (in + link != path)
        files.push_back(in + link);
  }
  return files;
}

} // namespace

// An object's file, and the file of its debug information: itself, or the
// one that was taken out of it, if it can be found.
class ObjectFile {
public:
  explicit ObjectFile(const std::string &path) : file_(path) {
    if (file_.elf() == nullptr || file_.dwarf() != nullptr)
      return;
    for (const std::string &candidate : debugFilesOf(path, file_.elf())) {
      debug_ = std::make_unique<ElfFile>(candidate);
      if (debug_->dwarf() != nullptr)
        return;
      debug_.reset();
    }
  }

  Elf *elf() const { return file_.elf(); }
  Dwarf *dwarf() const {
    return debug_ != nullptr ? debug_->dwarf() : file_.dwarf();
  }

private:
  ElfFile file_;
  std::unique_ptr<ElfFile> debug_;
};

namespace {

// The compilation unit whose code holds the address: through the index of
// addresses where the file has one, else unit by unit.
bool unitHolding(Dwarf *dwarf, Dwarf_Addr address, Dwarf_Die &unit) {
  if (dwarf_addrdie(dwarf, address, &unit) != nullptr)
    return true;
  Dwarf_CU *cu = nullptr;
  while (dwarf_get_units(dwarf, cu, &cu, nullptr, nullptr, &unit, nullptr) == 0)
    if (dwarf_haspc(&unit, address) == 1)
      return true;
  return false;
}

// FILE:LINE of the code at the address; empty where the debug information
// has none.
std::string sourceLine(Dwarf *dwarf, Dwarf_Addr address) {
  Dwarf_Die unit;
  if (dwarf == nullptr || !unitHolding(dwarf, address, unit))
    return {};
  Dwarf_Line *line = dwarf_getsrc_die(&unit, address);
  int number = 0;
  const char *file =
      line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
  if (file == nullptr || dwarf_lineno(line, &number) != 0 || number <= 0)
    return {};
  std::string site;
  if (file[0] != '/') {
    Dwarf_Attribute attribute;
    const char *directory =
        dwarf_formstring(dwarf_attr(&unit, DW_AT_comp_dir, &attribute));
    if (directory != nullptr)
      site = std::string(directory) + "/";
  }
  return site + file + ":" + std::to_string(number);
}

std::string demangled(const char *name) {
  int status = 0;
  char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (readable == nullptr)
    return name;
  std::string result = readable;
  std::free(readable);
  return result;
}

// The function of the symbol table of this type that holds the address.
bool functionIn(Elf *elf, Elf_Scn *section, const GElf_Shdr &header,
                GElf_Addr address, GElf_Sym &found, std::string &name) {
  Elf_Data *data = elf_getdata(section, nullptr);
  if (data == nullptr || header.sh_entsize == 0)
    return false;
  const GElf_Xword count = header.sh_size / header.sh_entsize;
  for (GElf_Xword i = 0; i < count; i++) {
    GElf_Sym symbol;
    if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr)
      continue;
    const int type = GELF_ST_TYPE(symbol.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) ||
        symbol.st_shndx == SHN_UNDEF || address < symbol.st_value ||
        address >= symbol.st_value + symbol.st_size)
      continue;
    const char *text = elf_strptr(elf, header.sh_link, symbol.st_name);
    if (text == nullptr || *text == '\0')
      continue;
    found = symbol;
    name = demangled(text);
    return true;
  }
  return false;
}

// The function that holds the address, from the full symbol table where
// the file keeps one, else from the dynamic one.
bool functionHolding(Elf *elf, GElf_Addr address, GElf_Sym &symbol,
                     std::string &name) {
  if (elf == nullptr)
    return false;
  for (const GElf_Word type : {GElf_Word{SHT_SYMTAB}, GElf_Word{SHT_DYNSYM}}) {
    for (Elf_Scn *section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) != nullptr && header.sh_type == type &&
          functionIn(elf, section, header, address, symbol, name))
        return true;
    }
  }
  return false;
}

std::string hexadecimal(std::uint64_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

} // namespace

Sites::Sites() = default;
Sites::~Sites() = default;

std::string Sites::name(const std::string &path, std::uint64_t offset) {
  std::string &name = names_[{path, offset}];
  if (name.empty())
    name = resolve(path, offset);
  return name;
}

std::string Sites::resolve(const std::string &path, std::uint64_t offset) {
  if (path.empty())
    return hexadecimal(offset);
  std::unique_ptr<ObjectFile> &object = objects_[path];
  if (object == nullptr)
    object = std::make_unique<ObjectFile>(path);
  // The call is the instruction before the one that it returns to.
  const std::uint64_t call = offset > 0 ? offset - 1 : offset;
  std::string line = sourceLine(object->dwarf(), call);
  if (!line.empty())
    return line;
  GElf_Sym symbol;
  std::string function;
  if (functionHolding(object->elf(), call, symbol, function))
    return function + "+" + hexadecimal(offset - symbol.st_value) + " (" +
           path + ")";
  return path + "+" + hexadecimal(offset);
}

namespace {

// The token at the start of TEXT: its path and offset, and how many bytes
// it takes; 0 where TEXT does not start with a whole one.
std::size_t readToken(std::string_view text, std::string &path,
                      std::uint64_t &offset) {
  if (text.empty() || text[0] != SITE_BEGIN)
    return 0;
  const std::size_t separator = text.find(SITE_SEPARATOR);
  const std::size_t end = text.find(SITE_END);
  if (separator == std::string_view::npos || end == std::string_view::npos ||
      separator > end || end == separator + 1)
    return 0;
  offset = 0;
  for (const char c : text.substr(separator + 1, end - separator - 1)) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && (c < 'a' || c > 'f'))
      return 0;
    offset = offset * 16 +
             static_cast<std::uint64_t>(digit ? c - '0' : c - 'a' + 10);
  }
  path = text.substr(1, separator - 1);
  return end + 1;
}

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Whether the line is the first of a report of an error: a process's
// number may stand before it.
bool reportsError(std::string_view line) {
  if (startsWith(line, "[")) {
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos)
      return false;
    line.remove_prefix(close + 2);
  }
  if (!startsWith(line, REPORT_PREFIX))
    return false;
  line.remove_prefix(std::string_view(REPORT_PREFIX).size());
  std::string path;
  std::uint64_t offset;
  const std::size_t token = readToken(line, path, offset);
  return token != 0 && startsWith(line.substr(token), REPORT_ERROR);
}

} // namespace

bool copyResolved(std::string_view lines, std::FILE *out, Sites &sites) {
  bool error = false;
  std::string resolved;
  while (!lines.empty()) {
    std::size_t end = lines.find('\n');
    end = end == std::string_view::npos ? lines.size() : end + 1;
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end);
    error = error || reportsError(line);
    resolved.clear();
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t begin = line.find(SITE_BEGIN, at);
      resolved += line.substr(at, begin - at);
      if (begin == std::string_view::npos)
        break;
      std::string path;
      std::uint64_t offset = 0;
      const std::size_t token = readToken(line.substr(begin), path, offset);
      if (token == 0) {
        resolved += SITE_BEGIN;
        at = begin + 1;
        continue;
      }
      resolved += sites.name(path, offset);
      at = begin + token;
    }
    std::fwrite(resolved.data(), 1, resolved.size(), out);
  }
  return error;
}
