#pragma once
// What the Secret Service module library ("secret_service", libsecret)
// offers the credential store: its store, asked only once a session bus
// is announced.

#include <memory>

#include "platform/credentials/credentials.h"

namespace platform::credentials {

struct SecretServiceModule {
    static constexpr const char* kTableId = "platform::credentials::SecretServiceModule/1";
    std::shared_ptr<Store> (*make_store)();
};

}  // namespace platform::credentials
