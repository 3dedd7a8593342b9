// Publisher, Subscription, Subscriber: a pull-based stream of values.
//
// A Publisher describes a stream; each receive(subscriber) attaches one
// Subscriber by creating a fresh Subscription and handing it to the
// subscriber's receive(subscription). The subscriber asks for values with
// Subscription::request(demand); the subscription answers with at most that
// many receive(value) calls (a publisher may document that it sends more) and
// at most one receive(completion): finished, or a failure carrying an error.
// Subscription::cancel stops the stream; nothing is sent afterwards.
//
// Which thread delivers is the publisher's to say. Nothing here takes a lock.
//
// AnyCancellable is the token that keeps a subscription alive: it cancels
// when it goes (or on cancel()). sink() attaches a subscriber made of two
// callbacks that asks for unlimited values, and returns its token.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace platform {

// How many more values a subscriber wants: none, a count, or unlimited.
class Demand {
 public:
  static Demand none() { return Demand(0); }
  static Demand unlimited() { return Demand(unlimitedValue); }
  // A count of at least 0 (negative counts are none).
  static Demand max(std::int64_t count) { return Demand(count < 0 ? 0 : count); }

  bool isUnlimited() const { return value_ == unlimitedValue; }
  bool isNone() const { return value_ == 0; }
  // The count, nullopt for unlimited.
  std::optional<std::int64_t> count() const {
    if (isUnlimited()) return std::nullopt;
    return value_;
  }

  // Adding saturates at unlimited.
  Demand operator+(Demand other) const {
    if (isUnlimited() || other.isUnlimited()) return unlimited();
    if (value_ > unlimitedValue - 1 - other.value_) return unlimited();
    return Demand(value_ + other.value_);
  }
  bool operator==(const Demand&) const = default;

 private:
  static constexpr std::int64_t unlimitedValue = std::numeric_limits<std::int64_t>::max();
  explicit Demand(std::int64_t value) : value_(value) {}
  std::int64_t value_;
};

// The end of a stream: finished, or failure with an error.
template <class Failure>
class Completion {
 public:
  struct Finished {
    bool operator==(const Finished&) const = default;
  };
  static Completion finished() { return Completion(Finished{}); }
  static Completion failure(Failure error) { return Completion(std::move(error)); }

  bool isFinished() const { return state_.index() == 0; }
  // The error of a failure, nullptr when finished.
  const Failure* error() const { return std::get_if<1>(&state_); }
  const std::variant<Finished, Failure>& value() const { return state_; }

 private:
  template <class V>
  explicit Completion(V&& value) : state_(std::forward<V>(value)) {}
  std::variant<Finished, Failure> state_;
};

class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
};

// One attachment of a subscriber to a publisher. Its identity is its address.
class Subscription : public Cancellable {
 public:
  virtual void request(Demand demand) = 0;
};

template <class Input, class Failure>
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Called once, when attached.
  virtual void receive(std::shared_ptr<Subscription> subscription) = 0;
  // One value; answers how many more values it wants on top of what it asked.
  virtual Demand receive(Input input) = 0;
  // Called at most once per request.
  virtual void receive(Completion<Failure> completion) = 0;
};

template <class Output, class Failure>
class Publisher {
 public:
  using OutputType = Output;
  using FailureType = Failure;
  virtual ~Publisher() = default;
  virtual void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) = 0;
};

// Token of a subscription: cancels it when destroyed. Move-only; ordered and
// hashed by identity so that tokens can be kept in sets.
class AnyCancellable {
 public:
  AnyCancellable() = default;
  explicit AnyCancellable(std::shared_ptr<Cancellable> target) : target_(std::move(target)) {}
  explicit AnyCancellable(std::function<void()> onCancel)
      : target_(std::make_shared<Callback>(std::move(onCancel))) {}
  AnyCancellable(AnyCancellable&&) noexcept = default;
  AnyCancellable& operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
      cancel();
      target_ = std::move(other.target_);
    }
    return *this;
  }
  AnyCancellable(const AnyCancellable&) = delete;
  AnyCancellable& operator=(const AnyCancellable&) = delete;
  ~AnyCancellable() { cancel(); }

  void cancel() {
    if (auto target = std::move(target_)) target->cancel();
  }
  const void* identity() const { return target_.get(); }
  bool operator<(const AnyCancellable& other) const { return identity() < other.identity(); }
  bool operator==(const AnyCancellable& other) const { return identity() == other.identity(); }

 private:
  struct Callback : Cancellable {
    explicit Callback(std::function<void()> f) : function(std::move(f)) {}
    void cancel() override {
      if (auto f = std::move(function)) f();
    }
    std::function<void()> function;
  };
  std::shared_ptr<Cancellable> target_;
};

// A subscriber made of two callbacks; it asks for unlimited values when
// attached and lets go of its subscription once the stream completes or is
// cancelled.
template <class Input, class Failure>
class Sink final : public Subscriber<Input, Failure>,
                   public Cancellable,
                   public std::enable_shared_from_this<Sink<Input, Failure>> {
 public:
  using CompletionHandler = std::function<void(Completion<Failure>)>;
  using ValueHandler = std::function<void(Input)>;

  Sink(CompletionHandler onCompletion, ValueHandler onValue)
      : onCompletion_(std::move(onCompletion)), onValue_(std::move(onValue)) {}

  void receive(std::shared_ptr<Subscription> subscription) override {
    if (subscription_ || cancelled_) {
      subscription->cancel();
      return;
    }
    subscription_ = subscription;
    // The subscription may complete, and be let go, inside request.
    subscription->request(Demand::unlimited());
  }
  Demand receive(Input input) override {
    if (cancelled_) return Demand::none();
    if (onValue_) onValue_(std::move(input));
    return Demand::none();
  }
  void receive(Completion<Failure> completion) override {
    if (cancelled_) return;
    auto keep = this->weak_from_this().lock();
    subscription_.reset();
    auto handler = std::move(onCompletion_);
    onValue_ = nullptr;
    if (handler) handler(std::move(completion));
  }
  void cancel() override {
    if (cancelled_) return;
    cancelled_ = true;
    onValue_ = nullptr;
    onCompletion_ = nullptr;
    if (auto subscription = std::move(subscription_)) subscription->cancel();
  }

 private:
  CompletionHandler onCompletion_;
  ValueHandler onValue_;
  std::shared_ptr<Subscription> subscription_;
  bool cancelled_ = false;
};

// Attaches a Sink to `publisher` and returns its token.
template <class Output, class Failure>
AnyCancellable sink(Publisher<Output, Failure>& publisher,
                    typename Sink<Output, Failure>::CompletionHandler onCompletion,
                    typename Sink<Output, Failure>::ValueHandler onValue) {
  auto subscriber = std::make_shared<Sink<Output, Failure>>(std::move(onCompletion), std::move(onValue));
  publisher.receive(subscriber);
  return AnyCancellable(std::shared_ptr<Cancellable>(subscriber));
}

}  // namespace platform

template <>
struct std::hash<platform::AnyCancellable> {
  std::size_t operator()(const platform::AnyCancellable& token) const noexcept {
    return std::hash<const void*>()(token.identity());
  }
};
