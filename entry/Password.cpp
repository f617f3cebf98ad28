/*
 * Builds random passwords. generatePassword picks characters class by class and then swaps random
 * positions; its indexes come from uniform, which redraws words from randomWord until one is in
 * range. A failing random source raises, so no partial password is returned.
 */
#include "entry/Password.h"

#include <windows.h>
#include <bcrypt.h>

#include <utility>

#include "runtime/vexception.h"

namespace {

const wchar_t* const kCharacterClasses[] = {L"1234567890", L"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                            L"abcdefghijklmnopqrstuvwxyz"};

uint32_t randomWord() {
  uint32_t word = 0;
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) throwOsError(L"BCryptGenRandom", uint32_t(status), VLOC("generatePassword"));
  return word;
}

// Uniform in [0, bound): draws above the largest multiple of `bound` are rejected.
size_t uniform(size_t bound) {
  // For bound 10 the limit is 4294967290, so the six highest words are redrawn; keeping them would
  // favour the remainders 0 to 5. The bound must not be zero.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % uint32_t(bound);
  uint32_t word;
  do word = randomWord();
  while (word >= limit);
  return word % bound;
}

}  // namespace

std::wstring generatePassword(size_t length) {
  std::wstring password;
  password.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const std::wstring characters = kCharacterClasses[i % 3];
    password += characters[uniform(characters.size())];
  }
  for (size_t i = 0; i < length; ++i) {
    const size_t a = uniform(length);
    const size_t b = uniform(length);
    std::swap(password[a], password[b]);
  }
  return password;
}
