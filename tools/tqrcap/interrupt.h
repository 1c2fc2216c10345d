// Ctrl-C during a long command: the first SIGINT only sets a flag, so the
// command can stop at the next frame or second and close the camera through
// its guard; a second one ends the process as usual.
#ifndef TQRCAP_INTERRUPT_H
#define TQRCAP_INTERRUPT_H

namespace tqrcap {

void CatchInterrupt();
bool Interrupted();

}  // namespace tqrcap

#endif  // TQRCAP_INTERRUPT_H
