// Linux's limit on the memory of USB transfers in flight (usbfs_memory_mb).
#ifndef TQRCAP_USBFS_LIMIT_H
#define TQRCAP_USBFS_LIMIT_H

namespace tqrcap {

// Prints one line on stderr when the limit is below what a full stream of
// the SDK needs (64 reads of 480 KiB), naming the limit and the fix.
void WarnUsbfsMemoryLimit();

}  // namespace tqrcap

#endif  // TQRCAP_USBFS_LIMIT_H
