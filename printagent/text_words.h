#pragma once
// Splitting command output and model names into words, without streams (the
// agent keeps the C++ stream and locale machinery out of its program).

#include <string>
#include <vector>

/// The words of `text`: runs of characters other than spaces, tabs and line breaks.
std::vector<std::string> splitWords(const std::string& text);
