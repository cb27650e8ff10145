/*
 * Holds one process-wide backend in a static pointer; backend() throws without one, and
 * resetForTests also restores the run mode.
 */
#include "tq/arm/terraform.h"

#include <stdexcept>

namespace tq::arm {

void Terraform::setBackend(std::shared_ptr<TerraformBackend> backend) {
    backend_ = std::move(backend);
}

TerraformBackend& Terraform::backend() {
    if (!backend_) throw std::logic_error("no Terraform writer configured");
    return *backend_;
}

bool Terraform::hasBackend() { return static_cast<bool>(backend_); }

void Terraform::resetForTests() {
    backend_.reset();
    RunMode::resetForTests();
}

}  // namespace tq::arm
