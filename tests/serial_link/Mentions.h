#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace scale::test {

// Whether text holds every one of words; a failure names the missing word
// and shows the text.
inline ::testing::AssertionResult Mentions(const std::string& text,
                                           std::initializer_list<std::string> words) {
  for (const std::string& word : words) {
    if (text.find(word) == std::string::npos)
      return ::testing::AssertionFailure() << "no \"" << word << "\" in \"" << text << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace scale::test
