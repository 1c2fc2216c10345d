/*
 * Turns the first SIGINT into a flag that callers poll, and restores the default action for the
 * next.
 */
#include "interrupt.h"

#include <csignal>

namespace tqrcap {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }

bool Interrupted() { return interrupted != 0; }

}  // namespace tqrcap
