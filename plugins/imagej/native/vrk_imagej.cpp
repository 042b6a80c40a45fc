// libvrk_imagej.so: the native half of the ImageJ plugin, the JNI methods of
// vrk.imagej.VrkNative over the library's C ABI. Every failure becomes a
// java.io.IOException carrying the library's message (or a
// java.lang.OutOfMemoryError); nothing here can take the JVM down.

#include <jni.h>

#include <vrk/vrk.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vrk_imagej_VrkNative.h"

namespace {

struct VrkFree {
    void operator()(uint8_t* p) const { vrk_free(p); }
};

void throw_io(JNIEnv* env, const std::string& message) {
    if (env->ExceptionCheck()) return; // the first exception stays the one Java sees
    jclass io = env->FindClass("java/io/IOException");
    if (io) env->ThrowNew(io, message.c_str());
}

void throw_status(JNIEnv* env, vrk_status status) { throw_io(env, vrk_status_message(status)); }

void throw_memory(JNIEnv* env) {
    if (env->ExceptionCheck()) return;
    jclass oom = env->FindClass("java/lang/OutOfMemoryError");
    if (oom) env->ThrowNew(oom, "not enough memory");
}

// The bytes of a Java byte[] (a copy: the library may take its time, and
// the garbage collector must not wait for it).
bool copy_bytes(JNIEnv* env, jbyteArray array, std::vector<uint8_t>& out) {
    if (!array) {
        throw_io(env, vrk_status_message(VRK_INVALID_ARGUMENT));
        return false;
    }
    const jsize length = env->GetArrayLength(array);
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        throw_memory(env);
        return false;
    }
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(out.data()));
    return !env->ExceptionCheck();
}

// An empty vector's data() may be NULL, which the library takes for a missing argument: an empty
// file is a file that ends too early.
const uint8_t* bytes_of(const std::vector<uint8_t>& data) {
    static const uint8_t none = 0;
    return data.empty() ? &none : data.data();
}

bool inspect(JNIEnv* env, const std::vector<uint8_t>& data, vrk_info& info) {
    vrk_info_init(&info);
    const vrk_status status = vrk_inspect(bytes_of(data), data.size(), &info);
    if (status != VRK_OK) {
        throw_status(env, status);
        return false;
    }
    if (static_cast<uint64_t>(info.width) * info.height > static_cast<uint64_t>(INT_MAX)) {
        throw_io(env, "an image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                          " pixels is larger than ImageJ can hold (2^31 - 1 pixels)");
        return false;
    }
    return true;
}

} // namespace

// long[] {width, height, channels, bits, loss factor, fast, graphics, format,
// header offset, header size}: the headers alone, checked as decoding checks them.
JNIEXPORT jlongArray JNICALL Java_vrk_imagej_VrkNative_inspect(JNIEnv* env, jclass, jbyteArray array) {
    std::vector<uint8_t> data;
    vrk_info info;
    if (!copy_bytes(env, array, data) || !inspect(env, data, info)) return nullptr;
    const jlong fields[] = {info.width,
                            info.height,
                            info.channels,
                            info.bits_per_sample,
                            info.loss_factor,
                            info.fast,
                            info.graphics,
                            info.format,
                            info.header ? static_cast<jlong>(info.header - data.data()) : 0,
                            static_cast<jlong>(info.header_size)};
    const jsize count = sizeof fields / sizeof fields[0];
    jlongArray result = env->NewLongArray(count);
    if (!result) return nullptr; // OutOfMemoryError pending
    env->SetLongArrayRegion(result, 0, count, fields);
    return result;
}

// The decoded pixels: byte[] for 8-bit grey, short[] for 9 to 16 bits, int[]
// (0xRRGGBB) for colour, whose channels come in the stored order unless
// blue_first says the file stored blue, green, red (a Sun raster).
JNIEXPORT jobject JNICALL Java_vrk_imagej_VrkNative_decode(JNIEnv* env, jclass, jbyteArray array, jboolean blue_first) {
    std::vector<uint8_t> data;
    vrk_info info;
    if (!copy_bytes(env, array, data) || !inspect(env, data, info)) return nullptr;
    const size_t pixels = static_cast<size_t>(info.width) * info.height;
    const size_t bytes = pixels * info.channels * info.bytes_per_sample;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
    if (!buffer) {
        throw_memory(env);
        return nullptr;
    }
    vrk_decode_options options;
    vrk_decode_options_init(&options);
    const vrk_status status = vrk_decode(data.data(), data.size(), buffer.get(), 0, bytes, &options);
    if (status != VRK_OK) {
        throw_status(env, status);
        return nullptr;
    }
    data = {}; // the compressed bytes are no longer needed
    const jsize count = static_cast<jsize>(pixels);
    if (info.channels == 3) {
        jintArray result = env->NewIntArray(count);
        if (!result) return nullptr;
        std::vector<jint> rgb;
        try {
            rgb.resize(pixels);
        } catch (const std::bad_alloc&) {
            throw_memory(env);
            return nullptr;
        }
        const int red = blue_first ? 2 : 0, blue = blue_first ? 0 : 2;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = buffer.get() + 3 * i;
            rgb[i] = static_cast<jint>(0xff000000u | uint32_t{p[red]} << 16 | uint32_t{p[1]} << 8 | p[blue]);
        }
        env->SetIntArrayRegion(result, 0, count, rgb.data());
        return result;
    }
    if (info.bytes_per_sample == 2) {
        jshortArray result = env->NewShortArray(count);
        if (!result) return nullptr;
        env->SetShortArrayRegion(result, 0, count, reinterpret_cast<const jshort*>(buffer.get()));
        return result;
    }
    jbyteArray result = env->NewByteArray(count);
    if (!result) return nullptr;
    env->SetByteArrayRegion(result, 0, count, reinterpret_cast<const jbyte*>(buffer.get()));
    return result;
}

// The .vrk file of an ImageJ image: pixels is byte[] (8-bit grey), short[]
// (grey of `bits` bits, 9 to 16) or int[] (0xRRGGBB colour), width * height long.
JNIEXPORT jbyteArray JNICALL Java_vrk_imagej_VrkNative_encode(JNIEnv* env, jclass, jobject pixels, jint width,
                                                              jint height, jint bits, jint loss_factor, jboolean fast,
                                                              jboolean graphics) {
    if (!pixels || width <= 0 || height <= 0 || bits < 8 || bits > 16) {
        throw_status(env, VRK_INVALID_ARGUMENT);
        return nullptr;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    jclass byte_array = env->FindClass("[B"), short_array = env->FindClass("[S"), int_array = env->FindClass("[I");
    if (!byte_array || !short_array || !int_array) return nullptr;
    // The array's kind first: GetArrayLength is for arrays only.
    const bool bytes = env->IsInstanceOf(pixels, byte_array), shorts = env->IsInstanceOf(pixels, short_array),
               ints = env->IsInstanceOf(pixels, int_array);
    if (!(bytes && bits == 8) && !(shorts && bits > 8) && !(ints && bits == 8)) {
        throw_status(env, VRK_INVALID_ARGUMENT);
        return nullptr;
    }
    if (static_cast<size_t>(env->GetArrayLength(static_cast<jarray>(pixels))) != count) {
        throw_status(env, VRK_INVALID_ARGUMENT);
        return nullptr;
    }
    uint32_t channels = 1;
    std::vector<uint8_t> samples; // as vrk_encode takes them
    try {
        if (bytes) {
            samples.resize(count);
            env->GetByteArrayRegion(static_cast<jbyteArray>(pixels), 0, static_cast<jsize>(count),
                                    reinterpret_cast<jbyte*>(samples.data()));
        } else if (shorts) {
            samples.resize(2 * count);
            std::vector<jshort> wide(count);
            env->GetShortArrayRegion(static_cast<jshortArray>(pixels), 0, static_cast<jsize>(count), wide.data());
            std::memcpy(samples.data(), wide.data(), 2 * count);
        } else {
            channels = 3;
            samples.resize(3 * count);
            std::vector<jint> rgb(count);
            env->GetIntArrayRegion(static_cast<jintArray>(pixels), 0, static_cast<jsize>(count), rgb.data());
            for (size_t i = 0; i < count; ++i) {
                const uint32_t c = static_cast<uint32_t>(rgb[i]);
                samples[3 * i] = static_cast<uint8_t>(c >> 16);
                samples[3 * i + 1] = static_cast<uint8_t>(c >> 8);
                samples[3 * i + 2] = static_cast<uint8_t>(c);
            }
        }
    } catch (const std::bad_alloc&) {
        throw_memory(env);
        return nullptr;
    }
    if (env->ExceptionCheck()) return nullptr;

    vrk_options options;
    vrk_options_init(&options);
    options.loss_factor = loss_factor;
    options.fast = fast;
    options.graphics = graphics;
    uint8_t* raw_out = nullptr;
    size_t out_size = 0;
    const vrk_status status =
        vrk_encode(samples.data(), samples.size(), 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                   channels, static_cast<uint32_t>(bits), &options, &raw_out, &out_size);
    std::unique_ptr<uint8_t, VrkFree> out(raw_out);
    if (status != VRK_OK) {
        throw_status(env, status);
        return nullptr;
    }
    if (out_size > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
        throw_io(env, "the compressed image is larger than a Java array can hold");
        return nullptr;
    }
    jbyteArray result = env->NewByteArray(static_cast<jsize>(out_size));
    if (!result) return nullptr;
    env->SetByteArrayRegion(result, 0, static_cast<jsize>(out_size), reinterpret_cast<const jbyte*>(out.get()));
    return result;
}

// The library's version, so that the plugin can say which one it runs.
JNIEXPORT jstring JNICALL Java_vrk_imagej_VrkNative_version(JNIEnv* env, jclass) {
    return env->NewStringUTF(vrk_version());
}
