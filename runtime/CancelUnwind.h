#pragma once
namespace ThreadCancelation {
// Thrown on a thread whose cancellation is carried out: every boundary lets it pass,
// so that the thread's destructors run on the way to the frame that ends the thread.
struct Unwinding {};
}  // namespace ThreadCancelation
