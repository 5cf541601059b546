// The fcreplay package's extension module (fcreplay._core): a C++ player of
// the public API behind the Python Player, with the interpreter lock released
// while the library works.
#include <fcreplay/fcreplay.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using fcreplay::Player;

namespace {

// A failed call of the library: its status code and message, raised in
// Python as fcreplay.FcreplayError.
struct LibraryError {
  // The library's status cast to int; raiseInPython passes it, then the message, to FcreplayError.
  int code;
  std::string message;
};

// A call on a player that close() has freed.
struct ClosedError {};

// Returns quietly on success. On failure it throws LibraryError, which the module's exception
// translator turns into the Python error.
void check(const fcreplay::Result &result) {
  if (!result)
    throw LibraryError{static_cast<int>(result.status), result.message};
}

// A buffer the caller hands in for samples: C-contiguous, writable, of
// int16 or float32 in the machine's byte order, `frames` frames of two
// samples each in the shape the caller asked for.
struct SampleBuffer {
  // Holds the requested view. info.ptr is written to by the render, so the SampleBuffer must live
  // until the render that uses it returns.
  py::buffer_info info;
  bool isFloat = false;
  size_t frames = 0;
};

// Stores the 16-bit value 1 and reads its first byte: that byte is 1 on a little-endian machine
// and 0 on a big-endian one.
bool littleEndian() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// `what` names the argument in every error message. `stems` chooses the (4, n, 2) layout of
// renderStems over the (n, 2) layout of a plain render.
SampleBuffer sampleBuffer(const py::buffer &buffer, const char *what, bool stems) {
  SampleBuffer out;
  try {
    // Passing true asks for a writable view, so a read-only buffer or an object without the buffer
    // protocol fails here.
    out.info = buffer.request(true);
  } catch (const py::error_already_set &) {
    throw py::value_error(std::string(what) + " must be a writable array");
  }
  const py::buffer_info &info = out.info;
  // numpy names the native types "h" and "f"; "<" is native on a little-endian
  // machine.
  std::string format = info.format;
  // Drops a prefix that means native order. For example, "<f" on a little-endian machine becomes
  // "f", but ">h" keeps its prefix and is refused below.
  if (!format.empty() &&
      (format[0] == '@' || format[0] == '=' || (format[0] == '<' && littleEndian())))
    format.erase(0, 1);
  if (format == "h")
    out.isFloat = false;
  else if (format == "f")
    out.isFloat = true;
  else
    throw py::type_error(std::string(what) +
                         " must hold int16 or float32 samples in the "
                         "machine's byte order, not format '" +
                         info.format + "'");
  // Strides are in bytes, so each expected stride is a multiple of the item size.
  const ssize_t item = info.itemsize;
  const ssize_t dims = stems ? 3 : 2;
  const std::string shape = stems ? "(4, n, 2)" : "(n, 2)";
  if (info.ndim != dims || info.shape[dims - 1] != 2 || (stems && info.shape[0] != 4))
    throw py::value_error(std::string(what) + " must have the shape " + shape);
  // n is always the next-to-last dimension: shape[0] for (n, 2) and shape[1] for (4, n, 2).
  const ssize_t frames = info.shape[dims - 2];
  // For float32 (n, 2) the strides must be (8, 4); for int16 (4, n, 2) with n = 100 they must be
  // (400, 4, 2).
  bool contiguous = info.strides[dims - 1] == item && info.strides[dims - 2] == 2 * item;
  if (stems)
    contiguous = contiguous && info.strides[0] == frames * 2 * item;
  // An array of 0 or 1 frames passes whatever its strides are.
  if (!contiguous && frames > 1)
    throw py::value_error(std::string(what) + " must be C-contiguous");
  out.frames = static_cast<size_t>(frames);
  return out;
}

// The frames and sample type of a numpy array fit for render(), read from
// the array's own fields: the common case, without the buffer protocol's
// copies of the shape. False when `object` is not such an array (the buffer
// protocol then decides, and says what is wrong).
bool numpyFrames(const py::handle &object, void *&data, size_t &frames, bool &isFloat) {
  if (!py::isinstance<py::array>(object))
    return false;
  // Reads numpy's array and descriptor structs directly through pybind11's proxies, without asking
  // for a buffer view.
  const auto *a = py::detail::array_proxy(object.ptr());
  const auto *d = py::detail::array_descriptor_proxy(a->descr);
  constexpr int writable = 0x0400, cContiguous = 0x0001; // NPY_ARRAY_WRITEABLE, C_CONTIGUOUS
  const bool native = d->byteorder == '=' || d->byteorder == '|';
  // Any array that fails these tests, such as a sliced or 3-D one, is left to sampleBuffer, which
  // produces the error message.
  if (!(a->flags & writable) || !(a->flags & cContiguous) || a->nd != 2 || a->dimensions[1] != 2 ||
      !native)
    return false;
  // Only int16 and float32 take this path. Other dtypes, such as int32 or float64, return false
  // and are then refused by sampleBuffer's format check.
  if (d->type_num == py::detail::npy_api::NPY_SHORT_)
    isFloat = false;
  else if (d->type_num == py::detail::npy_api::NPY_FLOAT_)
    isFloat = true;
  else
    return false;
  // The pointer goes straight to the render, so the samples land in the caller's array with no
  // copy.
  data = a->data;
  frames = static_cast<size_t>(a->dimensions[0]);
  return true;
}

// Built with the interpreter lock held, from a Position already copied out of the player under its
// lock.
py::dict positionDict(const fcreplay::Position &p) {
  py::dict d;
  d["frames"] = p.frames;
  d["ticks"] = p.ticks;
  d["passes"] = p.passes;
  d["track_step"] = p.trackStep;
  d["row"] = p.row;
  d["speed"] = p.speed;
  return d;
}

// Shared by details() and probe(). Any variant other than these two falls to the default case.
const char *variantName(fcreplay::Variant v) {
  switch (v) {
  case fcreplay::Variant::smod:
    return "SMOD";
  case fcreplay::Variant::fc14:
    return "FC14";
  default:
    return "";
  }
}

// The return after the switch covers values outside the named sections.
const char *sectionName(fcreplay::Damage::Section s) {
  using S = fcreplay::Damage::Section;
  switch (s) {
  case S::header:
    return "header";
  case S::trackTable:
    return "track_table";
  case S::patterns:
    return "patterns";
  case S::freqSeqs:
    return "freq_seqs";
  case S::volSeqs:
    return "vol_seqs";
  case S::samples:
    return "samples";
  case S::waveforms:
    return "waveforms";
  }
  return "unknown";
}

// One player of the library, used by one thread at a time: every call takes
// the lock with the interpreter lock released, so that a render in one thread
// never holds up the interpreter, and two threads that share a player take
// turns instead of racing.
class Core {
public:
  // The load runs without the interpreter lock. If check throws, the release ends as the stack
  // unwinds, and the half-made Core and its player are freed.
  static std::unique_ptr<Core> fromFile(const std::string &path) {
    auto core = std::make_unique<Core>();
    {
      py::gil_scoped_release nogil;
      check(core->player->load(path.c_str()));
    }
    return core;
  }

  // Only a flat, contiguous buffer of single bytes is taken. `info` keeps the view open while the
  // library reads it with the interpreter lock released.
  static std::unique_ptr<Core> fromBytes(const py::buffer &data) {
    py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
      throw py::type_error("module data must be bytes or a contiguous byte buffer");
    auto core = std::make_unique<Core>();
    {
      py::gil_scoped_release nogil;
      check(core->player->load(info.ptr, static_cast<size_t>(info.size)));
    }
    return core;
  }

  // Every Core starts with a player; close() is the only place it becomes null.
  Core() : player(std::make_unique<Player>()) {}

  // Runs f(player) with the interpreter lock released and the player's lock
  // held. The lock is let go before the interpreter's is taken back.
  template <class F> auto locked(F &&f) {
    // Releasing first means a thread waiting here for another thread's render does not hold up the
    // interpreter.
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(mutex);
    // Becomes Python's ValueError "the player is closed" through raiseInPython.
    if (!player)
      throw ClosedError{};
    // f runs without the interpreter lock, so it may touch only the player and C++ values, never
    // Python objects.
    return f(*player);
  }

  // Waits for any call already holding the lock, so a render in progress finishes before the
  // player is freed. Closing twice only resets a null pointer again.
  void close() {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(mutex);
    player.reset();
  }

  // Takes the lock too, so it reports false until a close() running in another thread has
  // finished.
  bool closed() {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(mutex);
    return !player;
  }

  // Tries the direct numpy path first. Other objects must support the buffer protocol; if not, the
  // TypeError names their type. The return is the library's count of frames rendered.
  size_t renderInto(const py::object &out) {
    void *data = nullptr;
    size_t frames = 0;
    bool isFloat = false;
    if (numpyFrames(out, data, frames, isFloat))
      return renderFrames(data, frames, isFloat);
    if (!PyObject_CheckBuffer(out.ptr()))
      throw py::type_error("out must be a numpy array of shape (n, 2), not " +
                           std::string(py::str(py::type::of(out).attr("__name__"))));
    SampleBuffer b = sampleBuffer(out, "out", false);
    return renderFrames(b.info.ptr, b.frames, b.isFloat);
  }

  // A new (n, 2) array of up to `frames` frames; fewer rows at the song's end.
  py::array render(py::ssize_t frames, bool isFloat) {
    // Refused before the array is built, since the count becomes both the array shape and a
    // size_t.
    if (frames < 0)
      throw py::value_error("frames must be 0 or more, not " + std::to_string(frames));
    py::array out = isFloat ? py::array(py::array_t<float>({frames, py::ssize_t(2)}))
                            : py::array(py::array_t<int16_t>({frames, py::ssize_t(2)}));
    const size_t n = renderFrames(out.mutable_data(), static_cast<size_t>(frames), isFloat);
    // The library renders fewer frames than asked for once the song has ended.
    if (n == static_cast<size_t>(frames))
      return out;
    // Slicing the numpy array gives its first n rows as a view of the same memory, not a copy.
    return out[py::slice(0, static_cast<py::ssize_t>(n), 1)];
  }

  // `data` must hold 2 × frames samples of the chosen type, interleaved left and right.
  size_t renderFrames(void *data, size_t frames, bool isFloat) {
    return locked([&](Player &p) {
      return isFloat ? p.render(static_cast<float *>(data), frames)
                     : p.render(static_cast<int16_t *>(data), frames);
    });
  }

  // Both buffers are checked with the interpreter lock held, before any rendering. They must agree
  // in sample type and frame count.
  size_t stemsInto(const py::buffer &mix, const py::buffer &stems) {
    SampleBuffer m = sampleBuffer(mix, "mix", false);
    SampleBuffer s = sampleBuffer(stems, "stems", true);
    if (m.isFloat != s.isFloat || m.frames != s.frames)
      throw py::value_error("mix and stems must hold the same frames of the same type");
    char *base = static_cast<char *>(s.info.ptr);
    // The size of one stem's (n, 2) plane. For 4096 int16 frames it is 4096 × 2 × 2 = 16384, so
    // the four stems start at byte offsets 0, 16384, 32768 and 49152 of the C-contiguous block.
    const size_t channelBytes = s.frames * 2 * static_cast<size_t>(s.info.itemsize);
    // The explicit return type makes both branches, int16 and float32, yield size_t.
    return locked([&](Player &p) -> size_t {
      if (m.isFloat) {
        float *const parts[4] = {reinterpret_cast<float *>(base),
                                 reinterpret_cast<float *>(base + channelBytes),
                                 reinterpret_cast<float *>(base + 2 * channelBytes),
                                 reinterpret_cast<float *>(base + 3 * channelBytes)};
        return p.renderStems(static_cast<float *>(m.info.ptr), parts, m.frames);
      }
      int16_t *const parts[4] = {reinterpret_cast<int16_t *>(base),
                                 reinterpret_cast<int16_t *>(base + channelBytes),
                                 reinterpret_cast<int16_t *>(base + 2 * channelBytes),
                                 reinterpret_cast<int16_t *>(base + 3 * channelBytes)};
      return p.renderStems(static_cast<int16_t *>(m.info.ptr), parts, m.frames);
    });
  }

  void seekFrame(uint64_t frame) {
    // A failed seek throws LibraryError from inside locked; the player's lock and then the
    // interpreter lock are released and retaken as the stack unwinds.
    locked([&](Player &p) { check(p.seekFrame(frame)); });
  }
  void seekStep(uint32_t step) {
    locked([&](Player &p) { check(p.seekStep(step)); });
  }
  void restart(uint32_t step) {
    locked([&](Player &p) { check(p.restart(step)); });
  }

  py::dict position() {
    // The Position is copied out under the player's lock; the dict is built only after the
    // interpreter lock is back.
    return positionDict(locked([](Player &p) { return p.position(); }));
  }

  py::dict duration(uint32_t passes, uint32_t capSeconds) {
    // The result is copied by value, so seconds() below is computed outside the player's lock.
    fcreplay::SongLength l = locked([&](Player &p) { return p.duration(passes, capSeconds); });
    py::dict d;
    d["ends"] = l.ends;
    d["ticks"] = l.ticks;
    d["frames"] = l.frames;
    d["seconds"] = l.seconds();
    return d;
  }

  py::dict loop(uint32_t maxPasses, uint32_t capSeconds) {
    // Same pattern as duration: a plain struct out of the lock, Python objects built after it.
    fcreplay::SongLoop l = locked([&](Player &p) { return p.loop(maxPasses, capSeconds); });
    py::dict d;
    d["ends"] = l.ends;
    d["exact"] = l.exact;
    d["intro_frames"] = l.introFrames;
    d["loop_frames"] = l.loopFrames;
    d["intro_passes"] = l.introPasses;
    d["loop_passes"] = l.loopPasses;
    return d;
  }

  // Each sample becomes a tuple (length, repeat offset, repeat length, pack).
  py::dict details() {
    fcreplay::ModuleDetails m = locked([](Player &p) { return p.details(); });
    py::dict d;
    d["variant"] = variantName(m.variant);
    d["file_size"] = m.fileSize;
    d["track_steps"] = m.trackSteps;
    d["start_step"] = m.startStep;
    d["start_speed"] = m.startSpeed;
    d["patterns"] = m.patterns;
    d["freq_seqs"] = m.freqSeqs;
    d["vol_seqs"] = m.volSeqs;
    py::list samples;
    for (const fcreplay::SampleInfo &s : m.samples)
      samples.append(py::make_tuple(s.length, s.repeatOffset, s.repeatLength, s.pack));
    d["samples"] = samples;
    py::list waveforms;
    for (uint16_t w : m.waveformLengths)
      waveforms.append(w);
    d["waveform_lengths"] = waveforms;
    d["waveforms_in_use"] = m.waveformsInUse;
    return d;
  }

  py::list damage() {
    // Copied out whole, so the texts outlive the lock; each becomes a tuple (section name, bytes
    // missing, text).
    std::vector<fcreplay::Damage> all = locked([](Player &p) { return p.damage(); });
    py::list out;
    for (const fcreplay::Damage &d : all)
      out.append(py::make_tuple(sectionName(d.section), d.bytesMissing, d.text));
    return out;
  }

  // The sounds with their bytes copied out while the player's lock is held
  // (the library's views end at the next render).
  py::list sounds() {
    struct Copy {
      fcreplay::SoundData sound;
      std::vector<uint8_t> bytes;
    };
    // Python arrays cannot be made here, because the interpreter lock is released, hence the two
    // passes: owned copies under the lock, numpy arrays after.
    std::vector<Copy> copies = locked([](Player &p) {
      std::vector<Copy> all;
      for (const fcreplay::SoundData &s : p.sounds())
        all.push_back({s, std::vector<uint8_t>(s.bytes.begin(), s.bytes.end())});
      return all;
    });
    py::list out;
    for (const Copy &c : copies) {
      py::array_t<int8_t> data(static_cast<ssize_t>(c.bytes.size()));
      // An empty vector's data() may be null, and memcpy from a null pointer is undefined even for
      // zero bytes.
      if (!c.bytes.empty())
        std::memcpy(data.mutable_data(), c.bytes.data(), c.bytes.size());
      const fcreplay::SoundData &s = c.sound;
      // Tuple order: sound, pack entry, built-in flag, offset, bytes as int8, declared bytes,
      // repeat offset, repeat bytes.
      out.append(py::make_tuple(s.sound, s.packEntry, s.builtIn, s.offset, data, s.declaredBytes,
                                s.repeatOffset, s.repeatBytes));
    }
    return out;
  }

  uint32_t trackSteps() {
    return locked([](Player &p) { return p.trackSteps(); });
  }
  bool ended() {
    return locked([](Player &p) { return p.ended(); });
  }

  // Settings; the Python layer checks the values and names.
  void setSampleRate(uint32_t rate) {
    // Of the setters, only this one reports failure, which check raises as FcreplayError.
    locked([&](Player &p) { check(p.setSampleRate(rate)); });
  }
  uint32_t sampleRate() {
    return locked([](Player &p) { return p.sampleRate(); });
  }
  void setModel(int model) {
    locked([&](Player &p) { p.setRenderModel(static_cast<fcreplay::RenderModel>(model)); });
  }
  int model() {
    return locked([](Player &p) { return static_cast<int>(p.renderModel()); });
  }
  void setLed(bool on) {
    locked([&](Player &p) { p.setLedFilter(on); });
  }
  bool led() {
    return locked([](Player &p) { return p.ledFilter(); });
  }
  void setStereo(int percent) {
    locked([&](Player &p) { p.setStereo(percent); });
  }
  int stereo() {
    return locked([](Player &p) { return p.stereo(); });
  }
  void setVolume(int percent) {
    locked([&](Player &p) { p.setVolume(percent); });
  }
  int volume() {
    return locked([](Player &p) { return p.volume(); });
  }
  void setRepeatCount(int count) {
    locked([&](Player &p) { p.setRepeatCount(count); });
  }
  int repeatCount() {
    return locked([](Player &p) { return p.repeatCount(); });
  }
  void setMuteMask(unsigned mask) {
    locked([&](Player &p) { p.setMuteMask(mask); });
  }
  unsigned muteMask() {
    return locked([](Player &p) { return p.muteMask(); });
  }

private:
  // Guards `player` for every call made through locked, close() and closed().
  std::mutex mutex;
  std::unique_ptr<Player> player; // null once closed
};

// Probes without a Core, with the interpreter lock held. It returns the variant's name and the
// library's confidence.
py::tuple probe(const py::buffer &data, uint64_t fileSize) {
  py::buffer_info info = data.request();
  if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
    throw py::type_error("probe() takes bytes or a contiguous byte buffer");
  fcreplay::ProbeResult r = fcreplay::probe(info.ptr, static_cast<size_t>(info.size), fileSize);
  return py::make_tuple(variantName(r.variant), r.confidence);
}

// Sets the Python error for the exception being handled.
void raiseInPython() {
  try {
    // Rethrows the exception being handled, so this must be called only from inside a catch block.
    throw;
  } catch (const LibraryError &e) {
    // The error class is looked up from the Python package on each call, then built with (code,
    // message).
    py::object type = py::module_::import("fcreplay._errors").attr("FcreplayError");
    py::object error = type(e.code, e.message);
    PyErr_SetObject(type.ptr(), error.ptr());
  } catch (const ClosedError &) {
    PyErr_SetString(PyExc_ValueError, "the player is closed");
  } catch (py::error_already_set &e) {
    // A Python error raised during a pybind11 call is put back as it was.
    e.restore();
  } catch (const py::builtin_exception &e) {
    // Covers the py::value_error and py::type_error thrown in this file.
    e.set_error();
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

// Core.render_into and Core.render as plain CPython methods: the calls made
// once a block skip pybind11's dispatch, which costs as much as the rest of
// the call (the render of 4096 frames in the exact model takes about 3 µs).
PyObject *fastRenderInto(PyObject *self, PyObject *out) {
  // With METH_O, CPython passes the single argument as a borrowed reference, so it is borrowed
  // here, not stolen.
  try {
    Core &core = py::cast<Core &>(py::handle(self));
    // Returns a new reference to the frame count.
    return PyLong_FromSize_t(core.renderInto(py::reinterpret_borrow<py::object>(out)));
  } catch (...) {
    raiseInPython();
    return nullptr;
  }
}

// METH_FASTCALL passes positional arguments as a plain array with no keywords, so the count is
// checked by hand.
PyObject *fastRender(PyObject *self, PyObject *const *args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "render() takes frames and is_float");
    return nullptr;
  }
  // -1 with an error set means the argument was not an integer or did not fit.
  const Py_ssize_t frames = PyLong_AsSsize_t(args[0]);
  if (frames == -1 && PyErr_Occurred())
    return nullptr;
  // Any object's truth value is accepted; -1 means its __bool__ raised.
  const int isFloat = PyObject_IsTrue(args[1]);
  if (isFloat < 0)
    return nullptr;
  try {
    Core &core = py::cast<Core &>(py::handle(self));
    // release() hands the array's new reference to CPython without a decrement.
    return core.render(frames, isFloat != 0).release().ptr();
  } catch (...) {
    raiseInPython();
    return nullptr;
  }
}

// The cast through void (*)() quiets warnings about casting a fastcall signature to PyCFunction.
PyMethodDef fastMethods[] = {
    {"render_into", reinterpret_cast<PyCFunction>(fastRenderInto), METH_O,
     "render_into(out) -> frames rendered"},
    {"render", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastRender)),
     METH_FASTCALL, "render(frames, is_float) -> a new (n, 2) array"},
};

} // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The fcreplay library's player (internal: use the fcreplay package)";
  // Only the two error types of this file are handled here; any other exception escapes the try
  // and goes on to pybind11's own translators.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown)
        std::rethrow_exception(thrown);
    } catch (const LibraryError &) {
      raiseInPython();
    } catch (const ClosedError &) {
      raiseInPython();
    }
  });

  // Library constants, exposed so the Python layer can check values before calling.
  m.attr("version") = fcreplay::versionString();
  m.attr("min_sample_rate") = fcreplay::minSampleRate;
  m.attr("max_sample_rate") = fcreplay::maxSampleRate;
  m.attr("max_module_bytes") = fcreplay::maxModuleBytes;
  m.def("probe", &probe, py::arg("data"), py::arg("file_size"));
  m.def("extensions", [] {
    std::vector<std::string> out;
    // fcreplay::extensions() returns a null-terminated array of strings.
    for (const char *const *e = fcreplay::extensions(); *e; ++e)
      out.emplace_back(*e);
    return out;
  });

  // render and render_into are not defined through pybind11 here; the loop below adds them.
  py::class_<Core> core(m, "Core");
  core.def_static("from_file", &Core::fromFile)
      .def_static("from_bytes", &Core::fromBytes)
      .def("close", &Core::close)
      .def_property_readonly("closed", &Core::closed)
      .def("stems_into", &Core::stemsInto)
      .def("seek_frame", &Core::seekFrame)
      .def("seek_step", &Core::seekStep)
      .def("restart", &Core::restart)
      .def("position", &Core::position)
      .def("duration", &Core::duration)
      .def("loop", &Core::loop)
      .def("details", &Core::details)
      .def("damage", &Core::damage)
      .def("sounds", &Core::sounds)
      .def("track_steps", &Core::trackSteps)
      .def("ended", &Core::ended)
      .def("set_sample_rate", &Core::setSampleRate)
      .def("sample_rate", &Core::sampleRate)
      .def("set_model", &Core::setModel)
      .def("model", &Core::model)
      .def("set_led", &Core::setLed)
      .def("led", &Core::led)
      .def("set_stereo", &Core::setStereo)
      .def("stereo", &Core::stereo)
      .def("set_volume", &Core::setVolume)
      .def("volume", &Core::volume)
      .def("set_repeat_count", &Core::setRepeatCount)
      .def("repeat_count", &Core::repeatCount)
      .def("set_mute_mask", &Core::setMuteMask)
      .def("mute_mask", &Core::muteMask);
  // Each entry becomes a method descriptor on the Core type, so it binds to instances like any
  // other method.
  for (PyMethodDef &method : fastMethods) {
    // The descriptor keeps a pointer to its PyMethodDef, which the static fastMethods array
    // provides for the whole run.
    PyObject *descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(core.ptr()), &method);
    if (!descriptor)
      throw py::error_already_set();
    // Takes ownership of the descriptor's new reference, so storing it on the class leaves no
    // leak.
    core.attr(method.ml_name) = py::reinterpret_steal<py::object>(descriptor);
  }
}
