/*
 * Looks up an operation's help signature by a linear search through a constant table, from the
 * method's name to its signature text.
 */
#pragma once
// How help() shows the chunk operations every indexer gives, for the bindings that take any
// arguments to dispatch or refuse them.

#include <string_view>

namespace sorvane::bindings {

// The match is exact and a name outside the table gives null, so check the result before using it
// as text: "get_chunk" finds its entry, "get_chunks" finds none.
inline const char* index_operation_signature(std::string_view name) {
  struct Entry {
    std::string_view name;
    // Points at a string literal, so the pointer handed out stays valid for the whole program.
    const char* signature;
  };
  static constexpr Entry kSignatures[] = {
      {"index_file_chunks", "index_file_chunks(self, elements: list, file_id: str, **kwargs) -> dict"},
      {"get_file_chunks", "get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs) -> dict"},
      {"delete_file_chunks", "delete_file_chunks(self, file_id: str, **kwargs) -> dict"},
      {"index_chunks", "index_chunks(self, elements: list, **kwargs) -> dict"},
      {"index_chunk", "index_chunk(self, element: dict, **kwargs) -> dict"},
      {"get_chunk", "get_chunk(self, chunk_id: str, file_id: str, **kwargs) -> Optional[dict]"},
      {"update_chunk", "update_chunk(self, element: dict, **kwargs) -> dict"},
      {"update_chunk_metadata",
       "update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict, **kwargs) -> dict"},
      {"delete_chunk", "delete_chunk(self, chunk_id: str, file_id: str, **kwargs) -> dict"},
  };
  for (const auto& entry : kSignatures)
    if (entry.name == name) return entry.signature;
  return nullptr;
}

}  // namespace sorvane::bindings
