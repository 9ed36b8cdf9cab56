/*
 * Turns SIGINT, SIGTERM and SIGHUP into one flag that the handler sets and interrupt_requested
 * polls; nothing here clears it, so a request stays pending once made.
 */
#include <signal.h>

#include "platform/exit.h"

namespace platform {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void note_interrupt(int) { g_interrupted = 1; }

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a pause ends early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }

}  // namespace platform
