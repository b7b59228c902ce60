/*
 * Keeps the installed window side atomically, with a do-nothing one as fallback.
 */
#include "link/linkui.h"

#include <atomic>

namespace {
LinkUi g_nullUi;
std::atomic<LinkUi*> g_ui{&g_nullUi};
}  // namespace

LinkUi& LinkUiSide() { return *g_ui.load(); }

void SetLinkUi(LinkUi* ui) { g_ui.store(ui ? ui : &g_nullUi); }
