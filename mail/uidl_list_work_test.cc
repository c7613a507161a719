// The work of reading a folder's list, counted and never timed: the
// allocations a load makes grow with its rows, a fixed few a row, whatever
// the list's length.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "mail/mail_receive_session.h"
#include "mail/mail_test_support.h"

namespace {

// The allocations made on this thread while counting is on. Every form of
// operator new and delete below takes its memory from malloc, so that each
// pair matches (and a sanitizer still checks the memory).
thread_local bool uidl_work_counting = false;
thread_local std::size_t uidl_work_allocations = 0;

void* uidl_work_allocate(std::size_t size, std::size_t alignment, bool throws) {
  if (uidl_work_counting) ++uidl_work_allocations;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  if (p == nullptr && throws) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return uidl_work_allocate(n, 0, true); }
void* operator new[](std::size_t n) { return uidl_work_allocate(n, 0, true); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return uidl_work_allocate(n, 0, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return uidl_work_allocate(n, 0, false); }
void* operator new(std::size_t n, std::align_val_t a) {
  return uidl_work_allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return uidl_work_allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return uidl_work_allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return uidl_work_allocate(n, static_cast<std::size_t>(a), false);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tlv {
namespace {

class UidlListWorkTest : public mail_test::MailTest {
 protected:
  // Allocations of one load of a list of `rows` filed messages, each row's
  // name and id longer than a string holds in place.
  std::size_t allocations_of_a_load(int rows) {
    std::string list;
    for (int i = 1; i <= rows; ++i) {
      std::string name = std::to_string(202401010000000000LL + i);
      list += name + " uid-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i) + " " +
              std::to_string(i % 2) + " 0 " + std::to_string(i % 10 == 0 ? 1 : 0) + " 7\r\n";
    }
    put("user/5/mail/2/UIDL.log", list);
    MailReceiveSession s;
    uidl_work_allocations = 0;
    uidl_work_counting = true;
    const int rc = s.load_uidl("5", 2, false);
    uidl_work_counting = false;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.entries().size(), static_cast<std::size_t>(rows));
    return uidl_work_allocations;
  }
};

// Each row costs its entry's two texts; the rows as read, the list and the
// file's bytes are allocated once each, not a row at a time.
TEST_F(UidlListWorkTest, ALoadAllocatesTheEntriesTextsAndLittleElse) {
  for (const int rows : {1000, 10000}) {
    const std::size_t made = allocations_of_a_load(rows);
    EXPECT_LE(made, 2u * static_cast<std::size_t>(rows) + 200) << rows << " rows";
    EXPECT_GE(made, 2u * static_cast<std::size_t>(rows)) << rows << " rows";  // the count sees the load
  }
}

}  // namespace
}  // namespace tlv
