#include "TWIViewController.h"

#include "NetworkPaneRegistration.h"
#include "NetworkStationUI.h"

const bool NetworkStationUI::detail::kTWIPanesLinked = true;

namespace {
const NetworkPaneRegistration<TWIViewController> kNWSPane(QStringLiteral("TWIViewController"));
const NetworkPaneRegistration<TWIWRLWLSViewController> kWRLPane(QStringLiteral("TWIWRLWLSViewController"));
}  // namespace
