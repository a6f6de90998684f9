#include "PasswordServiceController.h"

PasswordServiceController::PasswordServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &PasswordServiceController::passwordChanged);
}

PasswordServiceController::~PasswordServiceController() = default;
