/*
 * Decides from the window's current work whether a request may go ahead, and moves that work from
 * state to state. mayStart looks the answer up in answerRequest and shows a refusal, but leaves
 * the state as it is; enterWork and endWork change it. They use LauncherState without taking its
 * lock, so they must run on the window's thread.
 */
#include "core/launcher_work.h"

#include "core/language.h"
#include "core/launcher_state.h"
#include "core/window_requests.h"

namespace kestrune {

namespace {

WorkAnswer allow() { return {true, {}, {}}; }
// With both texts empty, mayStart refuses without changing the status line or showing a box.
WorkAnswer quietly() { return {false, {}, {}}; }

// Refusals here carry a box but no status, so the running job's own status text stays on screen.
// The hand-over and the second account's preparation borrow these answers where they have none of
// their own.
WorkAnswer refuseUpdateRunning(std::string_view lang, Request r) {
  switch (r) {
    case Request::Play:
      return {false, {},
              tl(lang, "Hay una actualización o preparación del cliente en curso.",
                 "An update or client preparation is running.")};
    case Request::Close:
      return {false, {},
              tl(lang, "Esperá que termine la actualización antes de cerrar.",
                 "Finish the update before closing the launcher.")};
    case Request::Repair:
    case Request::StartupUpdate:
      return quietly();  // the running job goes on
    case Request::Settings:
    case Request::Language:
      return allow();
  }
  // Reached only by a value outside the enumeration, which is refused.
  return quietly();
}

}  // namespace

WorkAnswer answerRequest(Work state, Request r, std::string_view lang) {
  switch (state) {
    case Work::Idle:
      return allow();
    case Work::Updating:
      return refuseUpdateRunning(lang, r);
    case Work::HandOver:
      switch (r) {
        case Request::Play: {
          const char* text = tl(lang, "Actualizando el launcher; esperá para jugar", "Updating the launcher; wait to play");
          return {false, text, text};
        }
        // The new build's own start-up update is what ends its hand-over.
        case Request::StartupUpdate:
          return allow();
        // Closing gets the box, a repair is refused quietly, and settings and language stay open.
        default:
          return refuseUpdateRunning(lang, r);
      }
    // Playing and repairing are refused with a message, while closing is allowed, unlike during an
    // update.
    case Work::SecondAccount:
      switch (r) {
        case Request::Play:
          return refuseUpdateRunning(lang, r);
        case Request::Repair: {
          const char* text =
              tl(lang, "Esperá a que la cuenta 2 esté lista", "Wait until account 2 is ready");
          return {false, text, text};
        }
        case Request::StartupUpdate:
          return quietly();
        // Closing ends the preparation with the process; every file it
        // writes is whole or not there.
        case Request::Close:
        case Request::Settings:
        case Request::Language:
          return allow();
      }
      return quietly();
    case Work::Closing:
      // The window is going away: nothing new starts; a language click
      // only repaints.
      return r == Request::Language ? allow() : quietly();
  }
  return quietly();
}

bool workIsBusy(Work state) {
  return state == Work::Updating || state == Work::HandOver || state == Work::SecondAccount;
}

const char* workName(Work state) {
  switch (state) {
    case Work::Idle: return "idle";
    case Work::Updating: return "updating";
    case Work::HandOver: return "hand-over";
    case Work::SecondAccount: return "second account";
    case Work::Closing: return "closing";
  }
  return "?";
}

const char* requestName(Request r) {
  switch (r) {
    case Request::Play: return "PLAY";
    case Request::Repair: return "REPAIR";
    case Request::StartupUpdate: return "start-up update";
    case Request::Settings: return "SETTINGS";
    case Request::Language: return "language";
    case Request::Close: return "close";
  }
  return "?";
}

bool mayStart(LauncherState& s, Request request) {
  const WorkAnswer a = answerRequest(s.work, request, s.language);
  if (a.allowed) return true;
  // An empty status means "keep the current line", so it must not overwrite the text of the work
  // in progress.
  if (!a.status.empty()) s.statusText = a.status;
  if (!a.status.empty()) redraw(s);
  // A silent start-up update never shows a box.
  if (!a.box.empty() && request != Request::StartupUpdate) showErr(s, "Kestrune", a.box);
  return false;
}

void enterWork(LauncherState& s, Work next) {
  // consumeJobs can still deliver a task's message during the fade-out. Without this check, that
  // message would put the window back to idle or to other work, and requests would be taken again.
  if (s.work == Work::Closing) return;  // nothing leaves the close
  s.work = next;
  s.busy = workIsBusy(next);
}

// Going through enterWork keeps Closing final here too.
void endWork(LauncherState& s) { enterWork(s, Work::Idle); }

}  // namespace kestrune
