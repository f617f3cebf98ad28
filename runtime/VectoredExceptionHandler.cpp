/*
 * Keeps the handle returned by registration so that destruction removes exactly that handler;
 * after a failed registration it is null.
 */
#include "runtime/VectoredExceptionHandler.h"

VectoredExceptionHandler::~VectoredExceptionHandler() {
  if (registration_) RemoveVectoredExceptionHandler(registration_);
}

void VectoredExceptionHandler::add(bool first, PVECTORED_EXCEPTION_HANDLER handler) noexcept {
  registration_ = AddVectoredExceptionHandler(first ? 1 : 0, handler);
}
