// A stand-in for libvellox that the bridge calls through its function table: answers are set by
// the test, every request is recorded, and every buffer handed out is counted until it is freed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "vellox.h"
#include "vx_bridge.h"

namespace fake {

struct State {
  QMutex lock;
  QHash<QString, QByteArray> answers;  // by function name: "list", "test", "extract", ...
  std::function<QByteArray(const QByteArray& request)> listFor;  // overrides "list" when set
  QList<QByteArray> requests;  // every request text or joined plain arguments, in order
  bool returnNull = false;
  std::atomic<int> outstanding{0};  // buffers handed out and not yet freed
  std::atomic<int> freed{0};
  std::atomic<int> cancels{0};
  std::atomic<bool> holdTest{false};  // "test" and "update" wait while this is true
  // Called for every single-entry extraction before it answers (tests make the file there).
  std::function<void(quint64 index, const QString& dest)> onExtractEntry;
  // Overrides "extractEntry" when set; gets "path|index|dest|password|charset".
  std::function<QByteArray(const QByteArray& joined)> extractEntryFor;
  // Called for every extraction request before it answers.
  std::function<void(const QByteArray& request)> onExtract;
};

inline State& state() {
  static State s;
  return s;
}

inline char* hand(const QByteArray& text) {
  if (state().returnNull) return nullptr;
  char* out = static_cast<char*>(std::malloc(size_t(text.size()) + 1));
  std::memcpy(out, text.constData(), size_t(text.size()) + 1);
  ++state().outstanding;
  return out;
}

inline char* answer(const char* name, const char* request) {
  QByteArray text;
  {
    QMutexLocker locker(&state().lock);
    state().requests << QByteArray(request ? request : "");
    if (QByteArrayView(name) == "list" && state().listFor) {
      auto f = state().listFor;
      locker.unlock();
      return hand(f(QByteArray(request)));
    }
    text = state().answers.value(QString::fromLatin1(name), QByteArray("{\"ok\":false,\"code\":\"other\",\"message\":\"fake\"}"));
  }
  return hand(text);
}

inline Vx::Engine engine() {
  Vx::Engine e{};
  e.probe = [](const char* path) { return answer("probe", path); };
  e.list = [](const char* r) { return answer("list", r); };
  e.test = [](const char* r) {
    while (state().holdTest) QThread::msleep(5);
    return answer("test", r);
  };
  e.extract = [](const char* r) {
    if (state().onExtract) state().onExtract(QByteArray(r));
    return answer("extract", r);
  };
  e.extractEntry = [](const char* path, uint64_t index, const char* dest, const char* password, const char* charset) {
    if (state().onExtractEntry) state().onExtractEntry(quint64(index), QString::fromUtf8(dest));
    const QByteArray joined = QByteArray(path) + '|' + QByteArray::number(quint64(index)) + '|' + dest + '|' +
                              password + '|' + charset;
    if (auto f = state().extractEntryFor) {
      {
        QMutexLocker locker(&state().lock);
        state().requests << joined;
      }
      return hand(f(joined));
    }
    return answer("extractEntry", joined.constData());
  };
  e.create = [](const char* r) { return answer("create", r); };
  e.update = [](const char* r) {
    while (state().holdTest) QThread::msleep(5);
    return answer("update", r);
  };
  e.progress = [] { return answer("progress", ""); };
  e.cancel = [] { ++state().cancels; };
  // A pure naming rule with nothing to fake: the real engine's answer, handed out as the fake's own.
  e.keepBothName = [](const char* name, uint32_t number) {
    char* real = vx_keep_both_name(name, number);
    const QByteArray text(real);
    vx_free(real);
    return hand(text);
  };
  e.release = [](char* p) {
    if (!p) return;
    --state().outstanding;
    ++state().freed;
    std::free(p);
  };
  return e;
}

inline void reset() {
  QMutexLocker locker(&state().lock);
  state().answers.clear();
  state().listFor = nullptr;
  state().requests.clear();
  state().returnNull = false;
  state().outstanding = 0;
  state().freed = 0;
  state().cancels = 0;
  state().holdTest = false;
  state().onExtractEntry = nullptr;
  state().extractEntryFor = nullptr;
  state().onExtract = nullptr;
}

inline void install() {
  static const Vx::Engine e = engine();
  Vx::setEngine(e);
  reset();
}

inline void set(const char* name, const QByteArray& text) {
  QMutexLocker locker(&state().lock);
  state().answers.insert(QString::fromLatin1(name), text);
}

inline QList<QByteArray> requests() {
  QMutexLocker locker(&state().lock);
  return state().requests;
}

}  // namespace fake
