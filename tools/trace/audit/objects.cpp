#include "objects.hpp"

#include <elf.h>
#include <sys/auxv.h>
#include <sys/mman.h>

#include <cstring>

namespace {

using Address = std::uintptr_t;

// The symbol's index in a relocation's info, for this CPU's class.
constexpr Address symbolIndex(Address info) {
#if __ELF_NATIVE_CLASS == 64
  return ELF64_R_SYM(info);
#else
  return ELF32_R_SYM(info);
#endif
}

// An entry of the object's dynamic section; 0 where it has none.
Address dynamicEntry(const link_map *object, ElfW(Sxword) tag) {
  for (const ElfW(Dyn) *entry = object->l_ld; entry->d_tag != DT_NULL; entry++)
    if (entry->d_tag == tag)
      return entry->d_un.d_val;
  return 0;
}

// Where an address of the dynamic section points. The linker adds the load
// address to those entries on most CPUs, and not on others; an address
// below the load address has not had it added.
template <typename T>
const T *dynamicPointer(const link_map *object, ElfW(Sxword) tag) {
  Address address = dynamicEntry(object, tag);
  if (address == 0)
    return nullptr;
  if (address < object->l_addr)
    address += object->l_addr;
  return reinterpret_cast<const T *>(address);
}

struct Symbols {
  const ElfW(Sym) *table = nullptr;
  const char *names = nullptr;
  const ElfW(Half) *versions = nullptr; // DT_VERSYM, if any
};

Symbols symbolsOf(const link_map *object) {
  return {dynamicPointer<ElfW(Sym)>(object, DT_SYMTAB),
          dynamicPointer<char>(object, DT_STRTAB),
          dynamicPointer<ElfW(Half)>(object, DT_VERSYM)};
}

constexpr ElfW(Half) VERSION_HIDDEN = 0x8000;

// Whether the symbol at this index is the object's own definition of the
// function NAME, under its default version.
bool definesFunction(const Symbols &symbols, std::uint32_t index,
                     const char *name) {
  const ElfW(Sym) &symbol = symbols.table[index];
  const int type = ELF64_ST_TYPE(symbol.st_info);
  if (symbol.st_shndx == SHN_UNDEF ||
      (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE))
    return false;
  if (symbols.versions != nullptr &&
      (symbols.versions[index] & VERSION_HIDDEN) != 0)
    return false;
  return std::strcmp(symbols.names + symbol.st_name, name) == 0;
}

std::uint32_t gnuHash(const char *name) {
  std::uint32_t h = 5381;
  for (; *name != '\0'; name++)
    h = h * 33 + static_cast<unsigned char>(*name);
  return h;
}

std::uint32_t sysvHash(const char *name) {
  std::uint32_t h = 0;
  for (; *name != '\0'; name++) {
    h = (h << 4) + static_cast<unsigned char>(*name);
    const std::uint32_t high = h & 0xf0000000;
    if (high != 0)
      h ^= high >> 24;
    h &= ~high;
  }
  return h;
}

// The index of the symbol through the GNU hash table; 0 for none.
std::uint32_t lookUpGnu(const std::uint32_t *table, const Symbols &symbols,
                        const char *name) {
  const std::uint32_t buckets = table[0];
  const std::uint32_t first = table[1];
  const std::uint32_t bloomWords = table[2];
  const auto *bucket = reinterpret_cast<const std::uint32_t *>(
      reinterpret_cast<const ElfW(Addr) *>(table + 4) + bloomWords);
  const std::uint32_t *chain = bucket + buckets;
  const std::uint32_t h = gnuHash(name);
  std::uint32_t index = bucket[h % buckets];
  if (index < first)
    return 0;
  for (;; index++) {
    const std::uint32_t entry = chain[index - first];
    if ((entry | 1) == (h | 1) && definesFunction(symbols, index, name))
      return index;
    if ((entry & 1) != 0)
      return 0;
  }
}

// The same through the System V hash table.
std::uint32_t lookUpSysv(const ElfW(Word) * table, const Symbols &symbols,
                         const char *name) {
  const ElfW(Word) buckets = table[0];
  const ElfW(Word) *bucket = table + 2;
  const ElfW(Word) *chain = bucket + buckets;
  for (ElfW(Word) index = bucket[sysvHash(name) % buckets]; index != 0;
       index = chain[index])
    if (definesFunction(symbols, index, name))
      return index;
  return 0;
}

// The object's program headers, as loaded; null where they cannot be
// found. A library has its ELF header at its load address; a program that
// was not made position-independent, at an address that only the kernel's
// auxiliary vector gives. Either is taken only if its dynamic segment is
// where the linker found the object's.
const ElfW(Phdr) * programHeaders(const link_map *object, int &count) {
  const ElfW(Phdr) *headers = nullptr;
  const auto *elf = reinterpret_cast<const ElfW(Ehdr) *>(object->l_addr);
  if (object->l_addr != 0 && std::memcmp(elf->e_ident, ELFMAG, SELFMAG) == 0) {
    headers =
        reinterpret_cast<const ElfW(Phdr) *>(object->l_addr + elf->e_phoff);
    count = elf->e_phnum;
  } else if (object->l_addr == 0) {
    headers = reinterpret_cast<const ElfW(Phdr) *>(getauxval(AT_PHDR));
    count = static_cast<int>(getauxval(AT_PHNUM));
  }
  for (int i = 0; headers != nullptr && i < count; i++)
    if (headers[i].p_type == PT_DYNAMIC &&
        object->l_addr + headers[i].p_vaddr ==
            reinterpret_cast<Address>(object->l_ld))
      return headers;
  return nullptr;
}

bool within(const link_map *object, const ElfW(Phdr) & header, Address start,
            Address end) {
  const Address segment = object->l_addr + header.p_vaddr;
  return start >= segment && end <= segment + header.p_memsz;
}

template <typename Relocation>
void forEachSymbolic(const link_map *object, const Symbols &symbols,
                     const Relocation *relocations, Address bytes,
                     Reference reference, void *data) {
  if (relocations == nullptr)
    return;
  for (Address i = 0; i < bytes / sizeof(Relocation); i++) {
    const Address index = symbolIndex(relocations[i].r_info);
    if (index == 0)
      continue;
    auto *word =
        reinterpret_cast<Address *>(object->l_addr + relocations[i].r_offset);
    reference(symbols.names + symbols.table[index].st_name, word, data);
  }
}

} // namespace

std::uintptr_t definedFunction(const link_map *object, const char *name) {
  const Symbols symbols = symbolsOf(object);
  if (symbols.table == nullptr || symbols.names == nullptr)
    return 0;
  std::uint32_t index = 0;
  if (const auto *gnu = dynamicPointer<std::uint32_t>(object, DT_GNU_HASH))
    index = lookUpGnu(gnu, symbols, name);
  else if (const auto *sysv = dynamicPointer<ElfW(Word)>(object, DT_HASH))
    index = lookUpSysv(sysv, symbols, name);
  return index == 0 ? 0 : object->l_addr + symbols.table[index].st_value;
}

void forEachDataReference(const link_map *object, Reference reference,
                          void *data) {
  const Symbols symbols = symbolsOf(object);
  if (symbols.table == nullptr || symbols.names == nullptr)
    return;
  forEachSymbolic(object, symbols, dynamicPointer<ElfW(Rela)>(object, DT_RELA),
                  dynamicEntry(object, DT_RELASZ), reference, data);
  forEachSymbolic(object, symbols, dynamicPointer<ElfW(Rel)>(object, DT_REL),
                  dynamicEntry(object, DT_RELSZ), reference, data);
}

bool rewriteWord(const link_map *object, std::uintptr_t *word,
                 std::uintptr_t value) {
  int count = 0;
  const ElfW(Phdr) *headers = programHeaders(object, count);
  if (headers == nullptr)
    return false;
  const auto start = reinterpret_cast<Address>(word);
  const Address end = start + sizeof *word;
  bool writable = false;
  bool readOnlyOnceRelocated = false;
  for (int i = 0; i < count; i++) {
    if (!within(object, headers[i], start, end))
      continue;
    if (headers[i].p_type == PT_LOAD && (headers[i].p_flags & PF_W) != 0)
      writable = true;
    if (headers[i].p_type == PT_GNU_RELRO)
      readOnlyOnceRelocated = true;
  }
  if (!writable)
    return false;
  if (!readOnlyOnceRelocated) {
    *word = value;
    return true;
  }
  const Address pageSize = getauxval(AT_PAGESZ);
  auto *page = reinterpret_cast<void *>(start & ~(pageSize - 1));
  const Address pages = end - reinterpret_cast<Address>(page);
  if (mprotect(page, pages, PROT_READ | PROT_WRITE) != 0)
    return false;
  *word = value;
  mprotect(page, pages, PROT_READ);
  return true;
}

bool loadedSpan(const link_map *object, std::uintptr_t &start,
                std::uintptr_t &end) {
  int count = 0;
  const ElfW(Phdr) *headers = programHeaders(object, count);
  start = ~Address{0};
  end = 0;
  for (int i = 0; headers != nullptr && i < count; i++) {
    if (headers[i].p_type != PT_LOAD)
      continue;
    const Address first = object->l_addr + headers[i].p_vaddr;
    if (first < start)
      start = first;
    if (first + headers[i].p_memsz > end)
      end = first + headers[i].p_memsz;
  }
  return start < end;
}
