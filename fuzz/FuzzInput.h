#pragma once
// Inputs of the edit fuzz targets. Texts are drawn from small alphabets so that keys,
// sections and placeholders really occur in the fuzzed file text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                        \
  do {                                                               \
    if (!(condition)) {                                              \
      std::fprintf(stderr, "fuzz check failed: %s\n", #condition);   \
      std::abort();                                                  \
    }                                                                \
  } while (0)

// A short text of `minLength` to `maxLength` characters of `alphabet`.
inline std::wstring fuzzWord(FuzzedDataProvider& data, const std::wstring& alphabet, size_t minLength,
                             size_t maxLength) {
  std::wstring word;
  const size_t length = data.ConsumeIntegralInRange<size_t>(minLength, maxLength);
  while (word.size() < length)
    word += alphabet[data.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)];
  return word;
}

// The rest of the input, every byte picking one of `tokens`.
template <class Text>
Text fuzzBody(FuzzedDataProvider& data, const std::vector<Text>& tokens) {
  Text body;
  for (unsigned char byte : data.ConsumeRemainingBytes<unsigned char>()) body += tokens[byte % tokens.size()];
  return body;
}
