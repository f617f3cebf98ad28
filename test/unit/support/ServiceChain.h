#pragma once
// A, B depending on A, C depending on B: three real test services in a recorded graph of
// dependencies, with one record of their events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Scratch.h"
#include "support/TestFiles.h"
#include "support/TestService.h"
#include "system/Service.h"

class ServiceChain : public ::testing::Test {
 protected:
  ServiceChain()
      : a_(recordArguments()),
        b_(recordArguments()),
        c_(recordArguments()),
        graph_({{a_.name(), {}}, {b_.name(), {a_.name()}}, {c_.name(), {b_.name()}}}) {}

  std::wstring recordArguments() const { return L"--record \"" + (folder_ / L"events.txt") + L"\""; }
  std::vector<std::string> events() const { return testFileLines(folder_ / L"events.txt"); }
  // A line of the record: "start", "stop", "pause" or "continue" and the service's name.
  static std::string event(const char* what, const TestService& service) {
    return what + (" " + std::string(service.name().begin(), service.name().end()));
  }
  void startAll() {
    for (TestService* s : {&a_, &b_, &c_}) ASSERT_EQ(service::startService(s->name()), 0u);
  }

  ScratchFolder folder_;
  TestService a_, b_, c_;
  RecordedServiceGraph graph_;
};
