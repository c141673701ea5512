// Tiny ONNX models written byte by byte (the protobuf wire format), for running the real
// runtime in tests without any model file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace test::onnx {

// Builds one protobuf message by appending each field to out_, so fields appear in call order. The
// setters return the object for chaining. message() copies the nested bytes, so a nested message
// must be complete before it is added.
class Bytes {
  public:
    Bytes& varint(std::uint64_t field, std::uint64_t v) {
        key(field, 0);
        put(v);
        return *this;
    }
    Bytes& text(std::uint64_t field, const std::string& s) {
        key(field, 2);
        put(s.size());
        out_ += s;
        return *this;
    }
    Bytes& message(std::uint64_t field, const Bytes& m) { return text(field, m.out_); }
    const std::string& str() const { return out_; }

  private:
    // The low three bits hold the wire type and the rest the field number: field 20 with wire type
    // 0 gives 160, which put() writes as the two bytes A0 01.
    void key(std::uint64_t field, int wire) { put(field << 3 | wire); }
    // Writes seven bits at a time, lowest first, with the high bit set while more follow: 300
    // becomes AC 02. The do-while makes zero still produce one byte.
    void put(std::uint64_t v) {
        do {
            std::uint8_t b = v & 0x7F;
            v >>= 7;
            out_.push_back(static_cast<char>(v ? b | 0x80 : b));
        } while (v);
    }
    std::string out_;
};

constexpr std::uint64_t FLOAT = 1;

// A float tensor type; dimensions without a value are named and free.
inline Bytes tensor_type(const std::vector<std::optional<std::int64_t>>& dims) {
    Bytes shape;
    // Numbers only the free dimensions, so each gets a name of its own and may take a different
    // size: {1, 3, none, none} names the last two d0 and d1.
    int free = 0;
    for (const auto& d : dims) {
        Bytes dim;
        if (d)
            dim.varint(1, static_cast<std::uint64_t>(*d));
        else
            dim.text(2, "d" + std::to_string(free++));
        shape.message(1, dim);
    }
    Bytes tensor;
    tensor.varint(1, FLOAT).message(2, shape);
    return Bytes().message(1, tensor);
}

inline Bytes value_info(const std::string& name, const Bytes& type) {
    return Bytes().text(1, name).message(2, type);
}

// A model whose only output, "out", is `values` of shape `dims` plus the mean of the input
// image ("pixels", [1, 3, h, w]); without an input, just the values.
inline std::string detections_model(const std::vector<std::int64_t>& dims,
                                    const std::vector<float>& values, bool with_input = true) {
    // The product of dims must equal the number of values, as nothing here compares them.
    Bytes init;
    for (auto d : dims)
        init.varint(1, static_cast<std::uint64_t>(d));
    std::string raw(values.size() * 4, '\0');
    // Copies the floats in the machine's byte order; ONNX reads raw tensor data as little-endian.
    std::memcpy(raw.data(), values.data(), raw.size());
    init.varint(2, FLOAT).text(8, "det").text(9, raw);

    Bytes graph;
    std::vector<std::optional<std::int64_t>> out_dims(dims.begin(), dims.end());
    if (with_input) {
        Bytes keepdims;
        // With no axes given, ReduceMean averages over all of them, and keepdims 0 leaves a
        // scalar. Add can then broadcast it over "det" without changing the output's shape.
        keepdims.text(1, "keepdims").varint(3, 0).varint(20, 2);
        Bytes mean;
        mean.text(1, "pixels")
            .text(2, "m")
            .text(3, "mean")
            .text(4, "ReduceMean")
            .message(5, keepdims);
        Bytes add;
        add.text(1, "det").text(1, "m").text(2, "out").text(3, "add").text(4, "Add");
        graph.message(1, mean).message(1, add);
    } else {
        Bytes copy;
        copy.text(1, "det").text(2, "out").text(3, "copy").text(4, "Identity");
        graph.message(1, copy);
    }
    graph.text(2, "tiny").message(5, init);
    if (with_input)
        graph.message(11, value_info("pixels", tensor_type({1, 3, std::nullopt, std::nullopt})));
    graph.message(12, value_info("out", tensor_type(out_dims)));

    Bytes opset;
    opset.text(1, "").varint(2, 13);
    Bytes model;
    model.varint(1, 7).text(2, "pavonix-tests").message(7, graph).message(8, opset);
    return model.str();
}

// Replaces any existing file. The temporary stream closes at the end of the statement, so the
// bytes have been handed to the file before the caller opens it.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace test::onnx
