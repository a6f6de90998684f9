#include "TWIViewController.h"

#include "ui/AgentViewControllerRegistry.h"

namespace {
const AgentViewControllerRegistration<TWIViewController> kNWSPane(QStringLiteral("TWIViewController"));
const AgentViewControllerRegistration<TWIWRLWLSViewController> kWRLPane(QStringLiteral("TWIWRLWLSViewController"));
}  // namespace
