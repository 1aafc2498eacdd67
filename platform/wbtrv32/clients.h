// Clients: the default client of BTRCALL and the clients named by the 16-byte client
// identification of BTRCALLID. A client owns the handles it opened; Reset closes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace wbtrv {

struct ClientKey {
  bool isDefault = true;
  uint8_t id[16] = {};

  static ClientKey From(const void* clientId) {
    ClientKey key;
    if (clientId) {
      key.isDefault = false;
      std::memcpy(key.id, clientId, sizeof key.id);
    }
    return key;
  }
  bool operator==(const ClientKey& o) const {
    return isDefault == o.isDefault && std::memcmp(id, o.id, sizeof id) == 0;
  }
  bool operator<(const ClientKey& o) const {
    if (isDefault != o.isDefault) return isDefault;
    return std::memcmp(id, o.id, sizeof id) < 0;
  }
};

// The handles each client has open, by handle id. Thread-safe.
class ClientTable {
 public:
  static ClientTable& Get();
  // Frees the process's instance (the library is being unloaded; see unload.cpp).
  static void Release();
  void AddHandle(const ClientKey& client, uint32_t handle);
  void RemoveHandle(const ClientKey& client, uint32_t handle);
  std::vector<uint32_t> HandlesOf(const ClientKey& client);
  void Forget(const ClientKey& client);
  void ForgetAll();

 private:
  std::mutex mu_;
  std::vector<std::pair<ClientKey, std::set<uint32_t>>> clients_;
  std::set<uint32_t>* Find(const ClientKey& client, bool create);
};

}  // namespace wbtrv
