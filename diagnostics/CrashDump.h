#pragma once
// Full-memory minidumps of the host process, written into the panel's crash-dump folder when
// code of the module faults inside a boundary or the heap is found corrupted, so that the
// failure can be examined later. The settings are read once when the module loads; when it
// unloads, the folder is trimmed to the newest dumps.
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/HeapCorruptionHandler.h"
#include "runtime/Sync.h"

class SecurityDescriptor;

class CrashDumpInfo final : public HeapCorruptionHandler::Dumps {
 public:
  // Data segments, full memory and handle data.
  static constexpr unsigned dumpType = 7;

  // Reads the settings, creates the folder and, when enabled, registers the heap-corruption
  // handler. Wrong settings leave dumps disabled.
  CrashDumpInfo() noexcept;
  ~CrashDumpInfo();
  CrashDumpInfo(const CrashDumpInfo&) = delete;
  CrashDumpInfo& operator=(const CrashDumpInfo&) = delete;

  bool enabled() const { return enabled_; }
  // Unsigned: 0xFFFFFFFF keeps every dump.
  uint32_t maxCount() const { return maxCount_; }
  const std::wstring& location() const { return location_; }
  bool hasHeapCorruptionHandler() const;

  // The path for a new dump: location, the host's name and the local time to the second.
  // Built in buffers prepared at load, because the heap may be what is broken.
  const std::wstring& getFileName();
  // Writes a dump if enabled and `pointers` are given; a failure is logged, not raised (only a
  // thread cancellation passes).
  void writeCrashDump(EXCEPTION_POINTERS* pointers) override;
  // Deletes all but the newest "CrashDumpsMaxCount" dumps of the folder; a dump that cannot be
  // deleted stays, the others go all the same, and failures stay silent.
  void pruneDumps() noexcept;

 private:
  void readSettings();

  bool enabled_ = false;
  uint32_t maxCount_ = 10;
  std::wstring location_;
  std::wstring prefix_;
  wchar_t timeStamp_[20] = {};
  wchar_t path_[261] = {};
  std::wstring fileName_;
  std::unique_ptr<HeapCorruptionHandler> heapCorruptionHandler_;
  // Two threads faulting at once take turns with the buffers.
  CriticalSection writing_;
};

// When the module loads: its own dumps, which the boundaries' translator writes from then on;
// pruned and gone when it unloads.
void attachModuleCrashDumps() noexcept;
CrashDumpInfo* moduleCrashDumps() noexcept;
// A dump through the module's own settings.
void writeCrashDump(EXCEPTION_POINTERS* pointers);

// Writes one dump file, readable by LocalSystem and the Administrators only (see
// dumpFileSecurity): a file already at the name is deleted and a new one made, never written
// through. A failure is logged at level Error.
void internalDumpMiniDump(const std::wstring& fileName, EXCEPTION_POINTERS* pointers, unsigned dumpType);

// The descriptor of every dump file: a protected access list that gives LocalSystem and the
// Administrators full access and nobody else any, since a dump holds the whole memory of the
// process, secrets included. Built when the module loads, before any fault needs it.
const SecurityDescriptor& dumpFileSecurity();
