#include "pe_file.hpp"

#include "process.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Offsets and RVAs are held this wide so that adding the file's 32-bit
// fields to them cannot wrap.
using Offset = std::uint64_t;

// Where the headers keep what is read here, in bytes from their start.
constexpr std::uint16_t DOS_MAGIC = 0x5a4d; // "MZ"
constexpr Offset DOS_PE_OFFSET = 0x3c;
constexpr std::uint32_t PE_SIGNATURE = 0x00004550; // "PE\0\0"
constexpr Offset COFF_SECTION_COUNT = 2;
constexpr Offset COFF_SYMBOL_TABLE = 8;
constexpr Offset COFF_SYMBOL_COUNT = 12;
constexpr Offset COFF_SYMBOL_SIZE = 18;
constexpr Offset COFF_OPTIONAL_SIZE = 16;
constexpr Offset COFF_SIZE = 20;
constexpr Offset COFF_MACHINE = 0;
// The optional header of a 32-bit file (PE32) and of a 64-bit one (PE32+)
// differ in where the table of data directories starts.
struct OptionalHeader {
  std::uint16_t magic;
  Offset directoryCount;
  Offset directories;
};
constexpr OptionalHeader PE32 = {0x10b, 92, 96};
constexpr OptionalHeader PE32_PLUS = {0x20b, 108, 112};
constexpr Offset DIRECTORY_SIZE = 8;
constexpr unsigned EXPORT_DIRECTORY = 0;
constexpr unsigned IMPORT_DIRECTORY = 1;
constexpr Offset SECTION_NAME_SIZE = 8;
constexpr Offset SECTION_MEMORY_SIZE = 8;
constexpr Offset SECTION_RVA = 12;
constexpr Offset SECTION_FILE_SIZE = 16;
constexpr Offset SECTION_FILE_OFFSET = 20;
constexpr Offset SECTION_HEADER_SIZE = 40;
constexpr Offset EXPORT_ORDINAL_BASE = 16;
constexpr Offset EXPORT_ADDRESS_COUNT = 20;
constexpr Offset EXPORT_NAME_COUNT = 24;
constexpr Offset EXPORT_ADDRESSES = 28;
constexpr Offset EXPORT_NAMES = 32;
constexpr Offset EXPORT_NAME_INDEXES = 36;
constexpr Offset IMPORT_LOOKUP_TABLE = 0;
constexpr Offset IMPORT_DLL_NAME = 12;
constexpr Offset IMPORT_ADDRESS_TABLE = 16;
constexpr Offset IMPORT_ENTRY_SIZE = 20;
constexpr std::uint64_t IMPORT_ORDINAL = 0xffff;
constexpr std::uint64_t IMPORT_NAME_RVA = 0x7fffffff;
constexpr Offset IMPORT_HINT_SIZE = 2;

[[noreturn]] void malformed(const std::string &what) {
  throw std::runtime_error(what);
}

// How a name is written for what is exported or imported by ordinal only.
std::string ordinalName(std::uint64_t ordinal) {
  std::string name = "#";
  name += std::to_string(ordinal);
  return name;
}

std::string hex(std::uint64_t number) {
  char digits[16];
  char *end =
      std::to_chars(std::begin(digits), std::end(digits), number, 16).ptr;
  return "0x" + std::string(digits, end);
}

// The number stored at the offset, little-endian as the format has it
// whatever the machine reading it.
template <std::unsigned_integral T>
T littleEndian(std::string_view bytes, Offset offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    malformed("the file ends before the " + std::to_string(sizeof(T)) +
              " bytes at offset " + hex(offset));
  const std::string_view field = bytes.substr(static_cast<std::size_t>(offset));
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;)
    value = static_cast<T>(value << 8 | static_cast<unsigned char>(field[i]));
  return value;
}

// A PE32 or PE32+ file's bytes, read through the RVAs that its tables use.
class PeFile {
public:
  explicit PeFile(std::string bytes);

  std::set<std::string> exports() const;
  std::map<std::string, std::set<std::string>> imports() const;
  const std::vector<std::string> &sectionNames() const { return names_; }
  std::uint16_t machine() const { return machine_; }

private:
  // The part of a section that the file holds: in memory the section may
  // be longer, and the rest is zeros.
  struct Section {
    Offset rva;
    Offset size;
    Offset offset;
  };

  void readOptionalHeader(Offset header, std::uint16_t size);
  void readSections(Offset table, unsigned count);
  std::string sectionName(Offset header) const;
  std::size_t inFile(Offset offset) const;
  std::string_view dataFrom(Offset rva) const;
  template <std::unsigned_integral T> T at(Offset rva) const;
  std::string textAt(Offset rva) const;
  std::set<std::string> importedNames(Offset lookupTable) const;

  std::string bytes_;
  std::uint16_t machine_ = 0;
  bool wide_ = false; // PE32+, whose import lookup entries have 64 bits
  std::vector<Section> sections_;
  std::vector<std::string> names_;
  Offset strings_ = 0;     // the COFF string table, 0 where there is none
  Offset exportTable_ = 0; // RVAs, 0 where the file has no such table
  Offset importTable_ = 0;
};

PeFile::PeFile(std::string bytes) : bytes_(std::move(bytes)) {
  if (littleEndian<std::uint16_t>(bytes_, 0) != DOS_MAGIC)
    malformed("no DOS header");
  const Offset signature = littleEndian<std::uint32_t>(bytes_, DOS_PE_OFFSET);
  if (littleEndian<std::uint32_t>(bytes_, signature) != PE_SIGNATURE)
    malformed("no PE signature at offset " + hex(signature));
  const Offset coff = signature + sizeof PE_SIGNATURE;
  machine_ = littleEndian<std::uint16_t>(bytes_, coff + COFF_MACHINE);
  const Offset optional = coff + COFF_SIZE;
  const auto optionalSize =
      littleEndian<std::uint16_t>(bytes_, coff + COFF_OPTIONAL_SIZE);
  readOptionalHeader(optional, optionalSize);
  const auto symbols =
      littleEndian<std::uint32_t>(bytes_, coff + COFF_SYMBOL_TABLE);
  if (symbols != 0)
    strings_ =
        symbols + COFF_SYMBOL_SIZE * Offset{littleEndian<std::uint32_t>(
                                         bytes_, coff + COFF_SYMBOL_COUNT)};
  readSections(optional + optionalSize,
               littleEndian<std::uint16_t>(bytes_, coff + COFF_SECTION_COUNT));
}

void PeFile::readOptionalHeader(Offset header, std::uint16_t size) {
  if (size < sizeof(std::uint16_t))
    malformed("no optional header");
  const auto magic = littleEndian<std::uint16_t>(bytes_, header);
  if (magic != PE32.magic && magic != PE32_PLUS.magic)
    malformed("optional header magic " + hex(magic) + ", neither PE32 (" +
              hex(PE32.magic) + ") nor PE32+ (" + hex(PE32_PLUS.magic) + ")");
  wide_ = magic == PE32_PLUS.magic;
  const OptionalHeader &layout = wide_ ? PE32_PLUS : PE32;
  if (size < layout.directories)
    malformed("an optional header of " + std::to_string(size) +
              " bytes, too short for its kind");
  const auto count =
      littleEndian<std::uint32_t>(bytes_, header + layout.directoryCount);
  // A table that the header has no room or no count for is absent.
  const auto tableRva = [&](unsigned index) -> Offset {
    const Offset entry = layout.directories + DIRECTORY_SIZE * index;
    if (index >= count || entry + DIRECTORY_SIZE > size)
      return 0;
    return littleEndian<std::uint32_t>(bytes_, header + entry);
  };
  exportTable_ = tableRva(EXPORT_DIRECTORY);
  importTable_ = tableRva(IMPORT_DIRECTORY);
}

void PeFile::readSections(Offset table, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const Offset header = table + SECTION_HEADER_SIZE * i;
    // The file's copy is padded to the file alignment, past the section's
    // own bytes.
    const Section section{
        littleEndian<std::uint32_t>(bytes_, header + SECTION_RVA),
        std::min(
            littleEndian<std::uint32_t>(bytes_, header + SECTION_FILE_SIZE),
            littleEndian<std::uint32_t>(bytes_, header + SECTION_MEMORY_SIZE)),
        littleEndian<std::uint32_t>(bytes_, header + SECTION_FILE_OFFSET)};
    if (section.offset + section.size > bytes_.size())
      malformed("section " + std::to_string(i) +
                " runs past the end of the file");
    sections_.push_back(section);
    names_.push_back(sectionName(header));
  }
}

// Eight bytes, padded with NULs; a longer name is "/" and the decimal
// offset of the name in the COFF string table, where GNU ld puts the
// names of the debugging sections.
std::string PeFile::sectionName(Offset header) const {
  if (header + SECTION_NAME_SIZE > bytes_.size())
    malformed("a section header runs past the end of the file");
  std::string name = bytes_.substr(inFile(header), SECTION_NAME_SIZE);
  name.erase(std::min(name.find('\0'), name.size()));
  if (!name.starts_with('/'))
    return name;
  Offset offset = 0;
  const auto [end, error] =
      std::from_chars(name.data() + 1, name.data() + name.size(), offset);
  if (error != std::errc{} || end != name.data() + name.size() || strings_ == 0)
    malformed("a section named " + name + ", not in a string table");
  const Offset at = strings_ + offset;
  const std::size_t stop =
      at < bytes_.size() ? bytes_.find('\0', inFile(at)) : std::string::npos;
  if (stop == std::string::npos)
    malformed("the name of section " + name + " runs past the end of the file");
  return bytes_.substr(inFile(at), stop - inFile(at));
}

// The offset, which must be in the file, as an index into its bytes.
std::size_t PeFile::inFile(Offset offset) const {
  if (offset > bytes_.size())
    malformed("offset " + hex(offset) + " is past the end of the file");
  return static_cast<std::size_t>(offset);
}

// The file's bytes from the RVA to the end of its section's data.
std::string_view PeFile::dataFrom(Offset rva) const {
  for (const Section &section : sections_)
    if (rva >= section.rva && rva - section.rva < section.size) {
      const Offset skipped = rva - section.rva;
      return std::string_view(bytes_).substr(
          static_cast<std::size_t>(section.offset + skipped),
          static_cast<std::size_t>(section.size - skipped));
    }
  malformed("RVA " + hex(rva) + " is in no section's data in the file");
}

template <std::unsigned_integral T> T PeFile::at(Offset rva) const {
  const std::string_view data = dataFrom(rva);
  if (data.size() < sizeof(T))
    malformed("the " + std::to_string(sizeof(T)) + " bytes at RVA " + hex(rva) +
              " run past the end of their section");
  return littleEndian<T>(data, 0);
}

// The NUL-terminated name at the RVA.
std::string PeFile::textAt(Offset rva) const {
  const std::string_view data = dataFrom(rva);
  const std::size_t end = data.find('\0');
  if (end == std::string_view::npos)
    malformed("the name at RVA " + hex(rva) + " does not end in its section");
  return std::string(data.substr(0, end));
}

std::set<std::string> PeFile::exports() const {
  std::set<std::string> exported;
  if (exportTable_ == 0)
    return exported;
  const Offset nameCount = at<std::uint32_t>(exportTable_ + EXPORT_NAME_COUNT);
  const Offset names = at<std::uint32_t>(exportTable_ + EXPORT_NAMES);
  const Offset indexes = at<std::uint32_t>(exportTable_ + EXPORT_NAME_INDEXES);
  std::set<Offset> named; // indexes into the address table
  for (Offset i = 0; i < nameCount; ++i) {
    exported.insert(textAt(at<std::uint32_t>(names + 4 * i)));
    named.insert(at<std::uint16_t>(indexes + 2 * i));
  }
  const Offset base = at<std::uint32_t>(exportTable_ + EXPORT_ORDINAL_BASE);
  const Offset count = at<std::uint32_t>(exportTable_ + EXPORT_ADDRESS_COUNT);
  const Offset addresses = at<std::uint32_t>(exportTable_ + EXPORT_ADDRESSES);
  // An address of 0 is an ordinal left unused, not an export.
  for (Offset i = 0; i < count; ++i)
    if (!named.contains(i) && at<std::uint32_t>(addresses + 4 * i) != 0)
      exported.insert(ordinalName(base + i));
  return exported;
}

std::map<std::string, std::set<std::string>> PeFile::imports() const {
  std::map<std::string, std::set<std::string>> imported;
  if (importTable_ == 0)
    return imported;
  // An entry a DLL, up to one of zeros.
  for (Offset entry = importTable_;; entry += IMPORT_ENTRY_SIZE) {
    const Offset lookupTable = at<std::uint32_t>(entry + IMPORT_LOOKUP_TABLE);
    const Offset dllName = at<std::uint32_t>(entry + IMPORT_DLL_NAME);
    const Offset addressTable = at<std::uint32_t>(entry + IMPORT_ADDRESS_TABLE);
    if (lookupTable == 0 && dllName == 0 && addressTable == 0)
      return imported;
    // Some linkers leave the lookup table out: until the DLL is bound, the
    // address table holds the same entries.
    imported[textAt(dllName)].merge(
        importedNames(lookupTable != 0 ? lookupTable : addressTable));
  }
}

// The names in one DLL's lookup table, up to its entry of 0.
// Each entry has the width of an address, its top bit set for an import by
// ordinal.
std::set<std::string> PeFile::importedNames(Offset lookupTable) const {
  const Offset width = wide_ ? sizeof(std::uint64_t) : sizeof(std::uint32_t);
  const std::uint64_t byOrdinal = std::uint64_t{1} << (8 * width - 1);
  std::set<std::string> names;
  for (Offset entry = lookupTable;; entry += width) {
    const std::uint64_t import =
        wide_ ? at<std::uint64_t>(entry) : at<std::uint32_t>(entry);
    if (import == 0)
      return names;
    if (import & byOrdinal)
      names.insert(ordinalName(import & IMPORT_ORDINAL));
    else
      names.insert(textAt((import & IMPORT_NAME_RVA) + IMPORT_HINT_SIZE));
  }
}

} // namespace

namespace {

// What `read` takes from the file's PeFile, or an error naming the file.
template <typename Read>
auto readPeFile(const std::filesystem::path &file, Read read) {
  std::string bytes = fileContents(file);
  try {
    const PeFile pe(std::move(bytes));
    return read(pe);
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
}

} // namespace

std::string dllName(std::string name) {
  for (char &c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

PeLinks peLinks(const std::filesystem::path &file) {
  return readPeFile(file, [](const PeFile &pe) {
    return PeLinks{pe.exports(), pe.imports()};
  });
}

std::vector<std::string> peSections(const std::filesystem::path &file) {
  return readPeFile(file, [](const PeFile &pe) { return pe.sectionNames(); });
}

std::uint16_t peMachine(const std::filesystem::path &file) {
  return readPeFile(file, [](const PeFile &pe) { return pe.machine(); });
}
