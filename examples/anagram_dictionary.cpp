// SPDX-License-Identifier: MIT
// An anagram dictionary through the C++ face: each word's letters go into a
// tarnwick::Store<int32_t> as one sub-list, in the order of the word list,
// and Store::find answers which words hold the same letters as a query in
// any order, without sorting anything. The store answers with an index: a
// std::vector of the words, in the same order, turns it back into a word.
// Asking again from just past each answer finds every anagram in turn.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/lists.hpp"

namespace {

// A word as the store holds it: its letters as numbers, in any order.
tarnwick::List<std::int32_t> letters(std::string_view word) {
  tarnwick::List<std::int32_t> out;
  for (const char c : word) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

int main() {
  const std::vector<std::string> words = {
      "listen", "silent", "enlist", "tinsel", "inlets", "google", "banana", "stone",
      "notes",  "onset",  "tones",  "steno",  "least",  "slate",  "stale",  "tales",
      "teals",  "tesla",  "angel",  "glean",  "angle",  "evil",   "live",   "vile",
      "veil",   "levi",   "below",  "elbow",  "bowel",  "state",  "taste",  "dusty",
      "study",  "night",  "thing",  "cat",    "act",    "tac",    "dog",    "god"};

  tarnwick::Store<std::int32_t> dictionary;
  for (const std::string& word : words) dictionary.add(letters(word));

  for (const std::string_view query : {"silent", "notes", "glean", "levi", "thing", "apple"}) {
    const tarnwick::List<std::int32_t> key = letters(query);
    std::cout << query << ":";
    std::size_t found = 0;
    for (std::optional<std::size_t> at = dictionary.find(key); at;
         at = dictionary.find(key, *at + 1)) {
      std::cout << ' ' << words[*at];
      ++found;
    }
    if (found == 0) std::cout << " (none)";
    std::cout << '\n';
  }
  // The store itself was not reordered: sub-list 1 still spells "silent".
  std::string second;
  for (const std::int32_t c : dictionary[1]) second += static_cast<char>(c);
  std::cout << "sub-list 1: " << second << '\n';
  return 0;
}
