#include "platform/wbtrv32/clients.h"

#include <pthread.h>

#include <algorithm>

namespace wbtrv {
namespace {
ClientTable* g_clients = nullptr;
}

ClientTable& ClientTable::Get() {
  // Once initialized, a function-local static costs one load per call; std::call_once
  // would go through thread-local storage on every call of every entry point.
  static const bool installed = [] {
    g_clients = new ClientTable;
    pthread_atfork(nullptr, nullptr, [] { g_clients = new ClientTable; });
    return true;
  }();
  (void)installed;
  return *g_clients;
}

void ClientTable::Release() {
  delete g_clients;
  g_clients = nullptr;
}

std::set<uint32_t>* ClientTable::Find(const ClientKey& client, bool create) {
  for (auto& [key, handles] : clients_) {
    if (key == client) return &handles;
  }
  if (!create) return nullptr;
  clients_.emplace_back(client, std::set<uint32_t>{});
  return &clients_.back().second;
}

void ClientTable::AddHandle(const ClientKey& client, uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  Find(client, true)->insert(handle);
}

void ClientTable::RemoveHandle(const ClientKey& client, uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto* handles = Find(client, false)) handles->erase(handle);
  // A client without handles keeps no state; drop it so that the table stays small.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const auto& c) { return c.second.empty(); }),
                 clients_.end());
}

std::vector<uint32_t> ClientTable::HandlesOf(const ClientKey& client) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* handles = Find(client, false);
  return handles ? std::vector<uint32_t>(handles->begin(), handles->end())
                 : std::vector<uint32_t>{};
}

void ClientTable::Forget(const ClientKey& client) {
  std::lock_guard<std::mutex> lock(mu_);
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [&](const auto& c) { return c.first == client; }),
                 clients_.end());
}

void ClientTable::ForgetAll() {
  std::lock_guard<std::mutex> lock(mu_);
  clients_.clear();
}

}  // namespace wbtrv
