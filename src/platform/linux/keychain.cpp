/*
 * Stores, reads and deletes one session token in the desktop keyring through libsecret's blocking
 * calls. Each operation builds the same schema from the stored name and passes the same attribute
 * pair, so all three address the same item. Each also creates its own Deadline, whose watcher
 * thread cancels the call if it runs too long. Failures come back as text, while a missing item is
 * not an error.
 */
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>

#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

constexpr auto kTimeout = std::chrono::seconds(5);
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccountValue = "session";

// Cancels the keyring call it guards when it has not finished in time. A keyring that waits for an unlock
// prompt nobody sees, or a session bus that never answers, must not hang the program.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // The wait returns done_, so false means five seconds passed without the destructor running.
      // Testing the flag also covers a notify sent before this thread began waiting.
      if (!cv_.wait_for(lock, kTimeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    // The join must precede the unref, as the watcher may still be using the cancellable.
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

// Takes ownership of `error` and frees it; null is allowed.
std::string error_text(GError* error, const Deadline& deadline) {
  // A timeout is checked first, because the library's own message would only report a cancelled
  // operation.
  std::string text = deadline.timed_out() ? "the keychain did not answer in time"
                                          : (error != nullptr ? error->message : "the keychain failed");
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

SecretKeychain::SecretKeychain(const Identity& identity)
    : schema_name_(identity.identifier + ".session"), label_(identity.product_name) {}

// One attribute tells the program's item apart; the schema name carries the identifier.
static SecretSchema make_schema(const std::string& name) {
  SecretSchema schema{};
  // Borrows the characters, so `name` must outlive the schema; callers pass the member
  // schema_name_.
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

Status SecretKeychain::store_token(std::string_view token) {
  SecretSchema schema = make_schema(schema_name_);
  Deadline deadline;
  GError* error = nullptr;
  // A string_view need not end in a NUL, which the C call requires.
  std::string secret(token);
  gboolean stored =
      secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(),
                                 deadline.cancellable(), &error, kAccountAttribute, kAccountValue, nullptr);
  if (!stored) return fail(error_text(error, deadline));
  return ok();
}

Result<std::optional<std::string>> SecretKeychain::read_token() {
  SecretSchema schema = make_schema(schema_name_);
  Deadline deadline;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&schema, deadline.cancellable(), &error, kAccountAttribute,
                                              kAccountValue, nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return fail(error_text(error, deadline));
  }
  // Null without an error means no item exists: a success holding an empty optional.
  if (secret == nullptr) return std::optional<std::string>();
  std::string token(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(token));
}

Status SecretKeychain::delete_token() {
  SecretSchema schema = make_schema(schema_name_);
  Deadline deadline;
  GError* error = nullptr;
  // FALSE without an error: there was no item, which counts as deleted.
  secret_password_clear_sync(&schema, deadline.cancellable(), &error, kAccountAttribute, kAccountValue,
                             nullptr);
  if (error != nullptr) return fail(error_text(error, deadline));
  return ok();
}

}  // namespace sh::platform::linux_desktop
