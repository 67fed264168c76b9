/*
 * Keeps the device identity on disk and in the shared record. loadCreds returns the stored
 * identity when its id and key pass usableKey; otherwise it writes a new one before returning it,
 * and does not touch the shared record. Later, saveCreds writes the record's credentials back, and
 * recoverUnusableIdentity replaces the identity, file first and memory second. Both take v.mu
 * themselves, so neither may be called with it held.
 */
#include "voice/agent/identity.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "voice/agent/agent_log.h"
#include "voice/agent/runtime_status.h"

namespace kestrune {

namespace {

constexpr std::string_view kIdentityFile = "identity.json";
constexpr std::size_t kMinDeviceIdLength = 8;

Result<crypto::RsaPrivateKey> generate(const IdentityServices& sv) {
  return sv.generateKey ? sv.generateKey(kDeviceKeyBits) : crypto::generateRsaKey(kDeviceKeyBits);
}

// 16 random bytes as 32 lower-case hex digits.
std::string newDeviceId() { return crypto::hexEncode(crypto::randomBytes(16)); }

std::string privatePem(const crypto::RsaPrivateKey& key) {
  return crypto::encodePem("RSA PRIVATE KEY", crypto::encodePkcs1PrivateKey(key));
}

// What a readable identity.json holds; nullopt when it is not such an object.
std::optional<credentials> readCredentials(std::string_view path) {
  auto text = fs::readFile(path);
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  credentials c;
  JsonFieldReader r(*doc, "identity");
  r.readString("deviceId", c.DeviceId);
  r.readString("privatePem", c.PrivatePEM);
  r.readString("token", c.Token);
  // An error on one field discards the whole record, token included, and loadCreds then starts
  // from empty credentials.
  if (r.error()) return std::nullopt;
  return c;
}

std::optional<crypto::RsaPrivateKey> usableKey(const credentials& c) {
  if (c.DeviceId.size() < kMinDeviceIdLength) return std::nullopt;
  const auto block = crypto::firstPemBlock(c.PrivatePEM);
  if (!block) return std::nullopt;
  auto key = crypto::parsePkcs1PrivateKey(block->bytes);
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace

std::string encodeCredentials(const credentials& c) {
  JsonObjectWriter w;
  w.addString("deviceId", c.DeviceId);
  w.addString("privatePem", c.PrivatePEM);
  w.addString("token", c.Token);
  return w.finish();
}

Result<LoadedIdentity> loadCreds(std::string_view dir, const IdentityServices& services) {
  const std::string path = winpath::join(dir, kIdentityFile);
  std::optional<credentials> stored = readCredentials(path);
  if (stored) {
    if (auto key = usableKey(*stored)) return LoadedIdentity{std::move(*stored), std::move(*key)};
  }
  credentials c = stored.value_or(credentials{});
  auto key = KESTRUNE_TRY(generate(services));
  // The id and the key are renewed together, even when only one of them was unusable.
  c.DeviceId = newDeviceId();
  c.PrivatePEM = privatePem(key);
  KESTRUNE_TRY(fs::makeDirs(dir, 0700));
  // A failed write fails the whole load, so no caller gets an identity that would be gone at the
  // next start.
  KESTRUNE_TRY(fs::writeFile(path, encodeCredentials(c), 0600));
  return LoadedIdentity{std::move(c), std::move(key)};
}

Status saveCreds(voiceState& v) {
  credentials c;
  {
    // The credentials are copied out here because the file must not be written with the lock held.
    std::lock_guard lock(v.mu);
    c = v.session.creds;
  }
  return fs::replaceFile(winpath::join(v.configDir, kIdentityFile), encodeCredentials(c), 0600);
}

bool recoverUnusableIdentity(voiceState& v, const IdentityServices& services) {
  std::int64_t count = 0;
  {
    std::lock_guard lock(v.mu);
    if (v.session.identityRecoveryAttempted) return false;
    count = ++v.session.accountOfflineResponses;
  }
  // Calls one to three end here; the count keeps growing, so the fourth and each later call reach
  // the focus test.
  if (count < 4) return false;
  // Without the focus, or without a focus test, the one attempt is not used up and a later reply
  // may still make it.
  if (!services.gameHasFocus || !services.gameHasFocus()) return false;
  {
    std::lock_guard lock(v.mu);
    // The lock was free during the focus test, so the flag is tested again and set in one step: a
    // single caller goes on. It stays set if a step below fails, so the repair is not retried in
    // this run.
    if (v.session.identityRecoveryAttempted) return false;
    v.session.identityRecoveryAttempted = true;
  }

  auto key = generate(services);
  if (!key) {
    agentLog(v, {"voice identity recovery: key generation failed:", key.error().message()});
    return false;
  }
  Bytes pub = crypto::encodePkixPublicKey(key->publicKey());
  const credentials fresh{newDeviceId(), privatePem(*key), ""};

  const std::string path = winpath::join(v.configDir, kIdentityFile);
  const std::string backup = winpath::join(v.configDir, "identity.before-repair.json");
  // A backup from an earlier repair is left alone; if a needed backup cannot be written, the
  // repair stops with identity.json untouched.
  if (auto old = fs::readFile(path); old && !fs::exists(backup)) {
    if (Status st = fs::writeFile(backup, *old, 0600); !st) {
      agentLog(v, {"voice identity recovery: backup failed:", st.error().message()});
      return false;
    }
  }
  // The name differs from the identity.json.tmp that saveCreds goes through, so the two writes do
  // not share a temporary file.
  const std::string tmp = path + ".repair-tmp";
  if (Status st = fs::writeFile(tmp, encodeCredentials(fresh), 0600); !st) {
    // A partly written temporary file holds a private key: never leave it.
    (void)fs::removeFile(tmp);
    agentLog(v, {"voice identity recovery: disk write failed:", st.error().message()});
    return false;
  }
  if (Status st = fs::renameReplace(tmp, path); !st) {
    (void)fs::removeFile(tmp);
    agentLog(v, {"voice identity recovery: replace failed:", st.error().message()});
    return false;
  }
  {
    // Id, key and public half change under one lock, so no task sees a mix of old and new. The
    // session id, key and counters belonged to the old identity and are cleared with it.
    std::lock_guard lock(v.mu);
    v.session.creds = fresh;
    v.session.privateKey = std::move(*key);
    v.session.pubDER = std::move(pub);
    v.session.sessionId = 0;
    v.session.sendSeq = 0;
    v.session.receiveSeq.reset();
    v.session.sessionKey.clear();
  }
  setStatus(v, "Voice identity refreshed. Open Options > Voice and apply to authorize.", false);
  agentLog(v, {"Voice identity refreshed after repeated offline-account authentication failures; waiting for an "
               "in-game authorization"});
  return true;
}

}  // namespace kestrune
