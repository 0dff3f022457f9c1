// What the tracer reads of an object that the dynamic linker has mapped
// into the program: its symbols, the references in its relocations and its
// segments, from its dynamic section and program headers as they lie in
// memory. No function of the dynamic linker is asked, so the lookups are
// the same in any thread and at any time after the object is mapped.
#pragma once

#include <link.h>

#include <cstdint>

// The address of the function that the object defines under this name,
// with its default version; 0 where it defines none.
std::uintptr_t definedFunction(const link_map *object, const char *name);

// Calls `reference(name, word, data)` for each word that a relocation of
// the object fills with the address of the symbol of that name, but those
// of its procedure linkage table, which the dynamic linker asks the tracer
// about as it binds them.
using Reference = void (*)(const char *name, std::uintptr_t *word, void *data);
void forEachDataReference(const link_map *object, Reference reference,
                          void *data);

// Writes the word, which lies in a segment of the object that is writable
// or was before the linker made it read-only once relocated; false where it
// lies elsewhere or cannot be written.
bool rewriteWord(const link_map *object, std::uintptr_t *word,
                 std::uintptr_t value);

// The addresses that the object's loadable segments span, as loaded:
// [start, end); false where its program headers cannot be found.
bool loadedSpan(const link_map *object, std::uintptr_t &start,
                std::uintptr_t &end);
