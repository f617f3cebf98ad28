#pragma once
// An editable DACL that keeps its entries in canonical order, and the access entries it
// takes; failures raise through RunTime::throwError.
#include <windows.h>

#include <vector>

#include "system/RunTimeSid.h"

namespace RunTime {

// One allowed or denied entry (types 0 and 1): header, mask and the SID.
class Ace {
 public:
  Ace(BYTE type, BYTE flags, ACCESS_MASK mask, PSID sid);
  const ACE_HEADER* get() const { return reinterpret_cast<const ACE_HEADER*>(bytes_.data()); }
  WORD size() const { return WORD(bytes_.size()); }

 private:
  std::vector<BYTE> bytes_;
};

// GENERIC_READ/WRITE/EXECUTE/ALL of file objects in their specific rights.
extern const GENERIC_MAPPING fileGenericMapping;

class AccessList {
 public:
  // An empty list of 268 bytes.
  AccessList();
  // A list holding the entries of `acl` (none for null).
  explicit AccessList(const ACL* acl);
  AccessList(const AccessList& other);
  AccessList& operator=(const AccessList& other);

  // Re-initialised to hold the entries of `other`, each inserted in canonical order.
  void assign(const ACL* other);
  // Inserts every entry of `other` (may be null) in canonical order; entries of one class
  // come out in reverse order.
  void merge(const ACL* other);
  // Inserts each entry in canonical order unless an equal one is there already.
  void add(const Ace* entries, size_t count);
  void add(const Ace& entry) { add(&entry, 1); }
  // Room for the entries in use of `extra` (may be null) and for `entries`.
  void reserve(const ACL* extra, const Ace* entries, size_t count);
  // Index of the first entry of `sid` at or after `start`, or -1.
  int find(PSID sid, int start = 0) const;
  // A copy without the entries of `sid`; with `keepDenials` its denial entries stay.
  AccessList withoutSid(PSID sid, bool keepDenials) const;
  // A copy without the entries whose SID no account maps to.
  AccessList withoutOrphans() const;
  // A copy whose entries are merged by (type, mask, SID) and then by (type, flags, SID),
  // each mask first mapped by `mapping` when one is given.
  AccessList normalized(const GENERIC_MAPPING* mapping) const;
  // Everyone with GENERIC_ALL, inherited by objects and containers: what no DACL means.
  static AccessList everyoneFull();

  PACL get() const { return reinterpret_cast<PACL>(const_cast<BYTE*>(buffer_.data())); }
  int count() const;
  const ACE_HEADER* entry(int index) const;
  // The SID of an entry; unsupported types raise "Unsupported ACE type (%d)".
  static PSID entrySid(const ACE_HEADER* entry);

 private:
  void initialize(size_t size);
  void insert(const ACE_HEADER* entry);
  void insertAll(const ACL* other);
  void append(const BYTE* entry);
  void useRevisionFor(BYTE type);

  std::vector<BYTE> buffer_;
};

}  // namespace RunTime
