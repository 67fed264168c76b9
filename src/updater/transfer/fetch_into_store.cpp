// One signed file into the store: built from the client's old copy and its
// changed chunks, or downloaded, resumed and retried; checked whole.
#include "updater/transfer/fetch_into_store.h"

#include <vector>

#include "crypto/encoding.h"
#include "platform/fs.h"
#include "updater/transfer/delta_assembly.h"

namespace kestrune {

namespace {

// How one attempt at a download ended: worth another attempt (the transfer
// broke off), a wait the server asked for (429, 503), or neither (the
// server's answer breaks the signed manifest, or a local file failed).
struct Attempt {
  Status status;
  bool transient = false;
  std::optional<std::chrono::milliseconds> throttled;
  bool verified = false;  // the part file is complete and its SHA-256 matched
};

// A failure of the transfer: another attempt only when it broke off.
Attempt broken(Error e) {
  const bool transient = brokeOff(e);
  return {std::unexpected(std::move(e)), transient};
}
Attempt permanent(Error e) { return {std::unexpected(std::move(e)), false}; }

// One attempt: continues the part file from its current size with a range
// request, or (when there is none, or the server sends the whole file)
// writes it from the start. The part file never grows beyond the signed size;
// what arrives is hashed on the way, so a finished file is not read again.
// `counted` is how many bytes of this file the progress counts so far; an
// attempt sets it to what its part file holds, and keeps it up to date.
Attempt attemptDownload(const DownloadRun& run, const mfFile& entry, std::string_view partPath, std::int64_t& counted) {
  const auto count = [&](std::int64_t holds, bool fromNetwork, bool now) {
    run.progress.add(holds - counted, fromNetwork, now);
    counted = holds;
  };
  const std::string& base = run.env.config.FilesBaseURL;
  if (base.empty() || base.back() != '/') return permanent(Error("filesBaseUrl must end with /"));
  auto parsed = parseUrl(base);
  if (!parsed || parsed->scheme != "https") return permanent(Error("invalid HTTPS patch URL"));

  std::int64_t have = 0;
  if (fs::exists(partPath)) {
    const auto size = fs::regularFileSize(partPath);
    have = size ? static_cast<std::int64_t>(*size) : -1;
    if (have < 0 || have > entry.Size) {
      (void)fs::removeAll(partPath);
      have = 0;
    }
  }
  if (have > 0 && have == entry.Size) {
    // Arrived whole before: checked from disk.
    count(have, false, true);
    Attempt done;
    done.verified = fileIsCorrect(partPath, entry.Size, entry.Sha);
    return done;
  }

  // What an earlier attempt left is hashed before the range is asked for: the
  // answer must not wait in the transport (and hold up its other transfers)
  // while a large part file is read.
  crypto::Sha256 hash;
  if (have > 0 && !hashExisting(partPath, have, hash)) {
    (void)fs::removeAll(partPath);
    (void)hash.finish();  // starts over
    have = 0;
  }
  auto response = run.client.get(base + entry.Sha, have);
  if (!response) return broken(response.error());
  if (response->status == 429 || response->status == 503) {
    // The server asks to slow down: the file again after the wait it names
    // (a minute at most), and the rest of the run one transfer at a time.
    Attempt a = permanent(httpStatusError("HTTP " + std::to_string(response->status) + " downloading " + entry.Path,
                                          response->status));
    a.throttled = throttleWait(*response);
    return a;
  }
  if (have > 0 && !answersRange(*response, have, entry.Size - 1, entry.Size)) {
    // The server sends the whole file (the answer is used as it is), or a
    // part that does not continue ours, or refuses the range (asked for
    // again, whole): start over.
    (void)fs::removeAll(partPath);
    have = 0;
    (void)hash.finish();  // starts over
    if (response->status == 206 || response->status == 416) {
      response->body.reset();
      response = run.client.get(base + entry.Sha);
      if (!response) return broken(response.error());
    }
  }
  if (have == 0) {
    if (response->status != 200) {
      return permanent(httpStatusError("HTTP " + std::to_string(response->status) + " downloading " + entry.Path,
                                       response->status));
    }
    if (response->contentLength && *response->contentLength > entry.Size) {
      return permanent(Error(ErrorKind::Damaged, "remote patch size exceeds signed manifest"));
    }
    (void)fs::removeAll(partPath);  // an empty part file left by an earlier run
  }
  auto part = have > 0 ? fs::OutputFile::openAppend(partPath) : fs::OutputFile::createExclusive(partPath, 0600);
  if (!part) return permanent(part.error());
  count(have, false, false);

  std::vector<std::uint8_t> buf(kDownloadBuffer);
  std::int64_t received = have;
  bool first = true;
  for (;;) {
    if (run.scheduler.cancelled()) {
      (void)part->sync();  // kept for the next run
      return permanent(Error(ErrorKind::Cancelled, "download cancelled"));
    }
    auto n = response->body->read(buf);
    if (!n) {
      (void)part->sync();  // what arrived stays for the next attempt
      return broken(n.error());
    }
    if (*n == 0) break;
    received += static_cast<std::int64_t>(*n);
    if (received > entry.Size) return permanent(Error(ErrorKind::Damaged, "file exceeds manifest size"));
    if (auto w = part->write(std::span<const std::uint8_t>(buf.data(), *n)); !w) return permanent(w.error());
    hash.update(ByteView(buf.data(), *n));
    // The first piece of a transfer is always reported; its end is, once
    // the file is checked and stored.
    count(received, true, first);
    first = false;
  }
  if (received != entry.Size) {
    // What arrived stays in the part file, flushed, for the next attempt.
    (void)part->sync();
    return broken(Error(ErrorKind::Network, "incomplete patch download"));
  }
  if (auto synced = part->sync(); !synced) return permanent(synced.error());
  Attempt done;
  done.verified = crypto::hexEncode(hash.finish()) == entry.Sha;
  return done;
}

}  // namespace

// A complete, checked copy of the entry in the store: taken from an earlier
// run when it is still right; else built from the client's old copy and its
// changed chunks where the site allows, an interrupted build continued with
// the same waits as a download; else downloaded (resuming what an earlier
// attempt, run or chunk build left), with up to three more attempts when the
// transfer breaks off, and a few waits when the server asks for them.
Status fetchIntoStore(const DownloadRun& run, const mfFile& entry, const std::string& oldPath) {
  const std::string complete = run.store.complete(entry.Sha);
  run.progress.started(entry.Path);
  if (fs::exists(complete)) {
    if (fileIsCorrect(complete, entry.Size, entry.Sha)) {
      run.progress.add(entry.Size, false, true);
      run.progress.finished(entry.Path);
      return {};
    }
    (void)fs::removeAll(complete);
  }
  std::int64_t counted = 0;
  const std::string part = run.store.partial(entry.Sha);
  const auto dropPart = [&] {
    (void)fs::removeAll(part);
    run.progress.add(-counted, false);
    counted = 0;
  };
  // Whether the part file holds a prefix built from chunks, which only the
  // whole file's check can vouch for.
  bool builtPrefix = false;
  // A large file the client has an old copy of: only its changed chunks.
  if (const auto plan = planDeltaFromIndex(run, entry, oldPath)) {
    Retries retries(run);
    Delta d;
    do {
      d = assembleFromOld(run, entry, oldPath, *plan, part, counted);
    } while (d.outcome == Delta::Interrupted && retries.again(brokeOff(d.why), d.throttled));
    if (d.outcome == Delta::Assembled) {
      run.log(entry.Path + ": updated by its changed chunks, " + std::to_string(d.fetched) + " bytes fetched of " +
              std::to_string(entry.Size));
      if (auto stored = fs::renameReplace(part, complete); !stored) return stored;
      run.progress.finished(entry.Path);
      return {};
    }
    if (run.scheduler.cancelled()) return fail(ErrorKind::Cancelled, "download cancelled");
    if (d.outcome == Delta::Interrupted) {
      // What was built stays: the whole download continues it.
      run.log(entry.Path + ": " + d.why.message() + "; downloading the rest of it whole");
      builtPrefix = true;
    } else if (d.outcome == Delta::Abandoned) {
      dropPart();  // once more, whole
    }
  }
  Retries retries(run);
  for (;;) {
    const Attempt a = attemptDownload(run, entry, part, counted);
    if (a.status && a.verified) break;
    if (a.status) {
      dropPart();
      if (builtPrefix) {
        // A lying index can make a wrong prefix: the file once more, from nothing.
        run.log(entry.Path + ": the part built from its chunks was wrong; downloading it whole from the start");
        builtPrefix = false;
        continue;
      }
      return fail(ErrorKind::Damaged, "SHA-256 mismatch: " + entry.Path);
    }
    if (run.scheduler.cancelled()) return a.status;
    if (!a.transient && !a.throttled) {
      dropPart();  // what this server sent breaks the manifest: nothing of it is kept
      return a.status;
    }
    if (!retries.again(a.transient, a.throttled)) return a.status;
  }
  if (auto stored = fs::renameReplace(part, complete); !stored) return stored;
  run.progress.finished(entry.Path);
  return {};
}

}  // namespace kestrune
