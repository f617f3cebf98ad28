#include <windows.h>
#include <comdef.h>
#include <gtest/gtest.h>

#include <typeinfo>

#include "runtime/Boundary.h"
#include "runtime/RunTimeError.h"
#include "runtime/vexception.h"
#include "support/Failures.h"

namespace {

TEST(OsErrors, CodeChoosesTheClass) {
  struct Case {
    uint32_t code;
    const std::type_info& type;
  } cases[] = {
      {2, typeid(VFileNotFoundException)},       {3, typeid(VPathNotFoundException)},
      {5, typeid(VAccessDeniedException)},       {14, typeid(VOutOfMemoryException)},
      {32, typeid(VSharingViolationException)},  {38, typeid(VEOFException)},
      {80, typeid(VFileExistsException)},        {122, typeid(VInsufficientBufferException)},
      {183, typeid(VAlreadyExistsException)},    {232, typeid(VPipeClosedException)},
      {1060, typeid(VServiceDoesNotExistException)}, {1072, typeid(VServiceMarkedForDeleteException)},
      {1073, typeid(VServiceAlreadyExistsException)}, {2245, typeid(VPasswordTooShortException)},
      {87, typeid(vosexception)},
  };
  for (const Case& c : cases) {
    try {
      throwOsError(L"work", c.code, VLOC("test::site"));
    } catch (const vosexception& e) {
      // typeid on a reference gives the thrown object's own class, so the catch by base class
      // hides nothing. Code 87 has no class of its own and stays a vosexception.
      EXPECT_EQ(typeid(e), c.type) << c.code;
      EXPECT_EQ(e.errorCode(), c.code);
      ASSERT_EQ(e.trace().size(), 1u);
      EXPECT_EQ(e.trace()[0].function, "test::site");
    }
  }
}

TEST(OsErrors, MessageIsSystemTextCodeAndWhat) {
  try {
    throwOsError(L"open x", 2, VLOC("test::site"));
  } catch (const VFileNotFoundException& e) {
    // The system text depends on the language of Windows, so just the fixed ending is compared;
    // the next check shows that some text stands before it.
    EXPECT_TRUE(endsWith(e.message(), L" (Error code 2) at open x")) << e.message();
    EXPECT_GT(e.message().size(), std::wstring(L" (Error code 2) at open x").size());
    EXPECT_EQ(e.message().find(L"Unknown error"), std::wstring::npos);
    // Windows ends its message texts with a line break, which must not reach the message.
    EXPECT_EQ(e.message().find(L'\n'), std::wstring::npos);
  }
  // Bit 29 marks codes that applications define, so the system has no text for this one.
  // 0x2000FF01 is 536936193 in decimal; a null second argument leaves out the " at" part.
  EXPECT_EQ(osErrorText(0x2000FF01, nullptr), L"Unknown error (Error code 536936193)");
  const std::wstring what = L"x";
  EXPECT_EQ(osErrorText(0x2000FF01, &what), L"Unknown error (Error code 536936193) at x");
}

TEST(Boundary, OsErrorArrivesAsPlainExceptionWithTwoTraceLines) {
  const vexception e = caught([] {
    boundary("TevraSrvClient::getString", 285, [] { return std::wstring(L"getString(PRODUCT_ROOT_D)"); },
             [] { throwOsError(L"GetModuleFileName", ERROR_ACCESS_DENIED, ThrowLocation{L"", "registry::getstr", 773}); });
  });
  EXPECT_EQ(typeid(e), typeid(vexception));
  // The throw site comes first and the boundary last. An entry's context, if it has one, stands
  // before the parenthesis.
  ASSERT_EQ(e.trace().size(), 2u);
  EXPECT_TRUE(endsWith(e.fullText(),
                       L" (Error code 5) at GetModuleFileName\n   at (registry::getstr line 773)"
                       L"\n   at getString(PRODUCT_ROOT_D)(TevraSrvClient::getString line 285)"))
      << e.fullText();
}

TEST(Boundary, ConvertsEveryKindOfFailure) {
  struct Case {
    const char* name;
    void (*raise)();
    std::wstring fullText;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("narrow text"); }, L"narrow text\n   at ctx(f line 7)"},
      {"cwrpexception", [] { throw cwrpexception(0xC0000094u); }, L"C structured exception: 0xc0000094\n   at ctx(f line 7)"},
      {"anything else", [] { throw 42; }, L"Unexpected error\n   at ctx(f line 7)"},
      {"vexception", [] { throw vexception(L"own", ThrowLocation{L"", "inner", 3}); },
       L"own\n   at (inner line 3)\n   at ctx(f line 7)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(caught([&] { boundary("f", 7, L"ctx", c.raise); }).fullText(), c.fullText) << c.name;
}

// Shows that a frame was unwound; the bool must outlive the frame.
struct Flag {
  bool* set;
  ~Flag() { *set = true; }
};

// Kept out of line so that the fault happens in a frame of its own, with a live destructor.
#ifdef _MSC_VER
__declspec(noinline)
#else
__attribute__((noinline))
#endif
void faultWith(bool* destroyed, volatile int* address) {
  // The guard has to exist before the faulting write, so that its destructor is due when the fault
  // leaves the frame.
  Flag guard{destroyed};
  *address = 1;
}

TEST(Boundary, AccessViolationBecomesStructuredExceptionTextAfterUnwinding) {
  bool destroyed = false;
  const vexception e = caught([&] { boundary("f", 1, L"ctx", [&] { faultWith(&destroyed, nullptr); }); });
  EXPECT_EQ(e.message(), L"C structured exception: 0xc0000005");
  EXPECT_TRUE(destroyed);
}

// The inner boundary translates the fault and the outer one only adds its entry, hence two entries
// and an unchanged message. Later rounds show that one fault doesn't use the translation up.
TEST(Boundary, NestedBoundariesTranslateAgainAfterAFault) {
  bool destroyed = false;
  for (int i = 0; i < 3; ++i) {
    const vexception e = caught([&] {
      boundary("outer", 1, L"", [&] { boundary("inner", 2, L"", [&] { faultWith(&destroyed, nullptr); }); });
    });
    EXPECT_EQ(e.trace().size(), 2u);
    EXPECT_EQ(e.message(), L"C structured exception: 0xc0000005");
  }
}

LONG WINAPI exitWith42(EXCEPTION_POINTERS*) {
  ExitProcess(42);
}

TEST(BoundaryDeathTest, FaultOutsideAnyBoundaryReachesTheNormalHandlers) {
  // This style runs the statement in a newly started process, which keeps the filter and the fault
  // out of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(exitWith42);
        bool destroyed = false;
        faultWith(&destroyed, nullptr);
      },
      testing::ExitedWithCode(42), "");
}

TEST(RunTimeErrors, CodeChoosesTheClassAndText) {
  try {
    RunTime::throwError(L"Bad path %s", 123, std::wstring(L"x"));
  } catch (const RunTime::InvalidPathException& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Bad path x: (123) ", 0), 0u) << what;
    EXPECT_GT(what.size(), std::string("Bad path x: (123) ").size());
  }
  EXPECT_THROW(RunTime::throwError(L"m", 1332), RunTime::NoneMappedException);
  try {
    RunTime::throwError(L"plain", 87);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(typeid(e), typeid(std::runtime_error));
  }
  try {
    RunTime::throwError(L"bare %d", 0, 5);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(typeid(e), typeid(std::runtime_error));
    // Code 0 adds neither a number nor a system text to the formatted message.
    EXPECT_STREQ(e.what(), "bare 5");
  }
}

TEST(RunTimeErrors, SystemTextKeepsInsertsAsWritten) {
  const struct {
    uint32_t code;
    const wchar_t* part;
  } cases[] = {{193, L"%1"}, {2, L"File"}};
  for (const auto& c : cases) {
    const std::wstring text = systemErrorText(c.code);
    EXPECT_NE(text.find(c.part), std::wstring::npos) << text;
    // The same system text as the one of a vosexception.
    EXPECT_EQ(osErrorText(c.code, nullptr).rfind(text, 0), 0u) << text;
  }
}

TEST(RunTimeErrors, SystemTextFallbacks) {
  // Codes from 0x80040200 up are shown by their distance from it: 0xFF01 - 0x200 = 64769. The base
  // itself gives 0 and falls through to the unknown text.
  EXPECT_EQ(systemErrorText(0x8004FF01u), L"IDispatch error #64769");
  EXPECT_EQ(systemErrorText(0x80040200u), L"Unknown error 0x80040200");
}

// Returns one reference, which the _com_error built from it takes over. QueryInterface adds that
// reference, so releasing the creating interface leaves the object alive.
IErrorInfo* errorInfoWithDescription(const wchar_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  create->Release();
  return info;
}

TEST(Boundary, ComErrorText) {
  struct Case {
    HRESULT hr;
    const wchar_t* description;
    std::wstring message;
  } cases[] = {
      {HRESULT(0x8004FF01), nullptr, L"IDispatch error #64769 (COM Error 8004FF01)\n   at ctx"},
      {HRESULT(0x8004FF01), L"", L"IDispatch error #64769 (COM Error 8004FF01)\n   at ctx"},
      {HRESULT(0x8004FF01), L"broken", L"IDispatch error #64769 (COM Error 8004FF01, Description: broken)\n   at ctx"},
  };
  for (const Case& c : cases) {
    const vexception e = caught([&] {
      boundary("vxml::f", 9, L"ctx", [&] {
        throw _com_error(c.hr, c.description ? errorInfoWithDescription(c.description) : nullptr);
      });
    });
    EXPECT_EQ(e.message(), c.message);
    // For COM errors the context is already part of the message, so the trace entry carries an
    // empty one.
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].context, L"");
    EXPECT_EQ(e.trace()[0].function, "vxml::f");
  }
}

}  // namespace
