/*
 * Cuts text at runs of blanks by seeking the next non-blank and the next blank in turn; empty or
 * all-blank text gives no words.
 */
#include "text_words.h"

std::vector<std::string> splitWords(const std::string& text) {
  static constexpr const char* kBlanks = " \t\n\r\v\f";
  std::vector<std::string> words;
  size_t start = text.find_first_not_of(kBlanks);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(kBlanks, start);
    words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(kBlanks, end);
  }
  return words;
}
