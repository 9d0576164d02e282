// The engine's matrix products and transforms over arrays, against plain loops
// over float arrays doing the same arithmetic (each result gathered in locals,
// then stored, as the library does; a shared transform copied to a local in
// both): what the value types cost.
#include "src/zel/algebra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// A thousand and twenty-four matrices of sixteen floats take 64 KB, so a product reads two such
// arrays and writes a third.
constexpr int count = 1024;

// Repeatable values from -2.5 to about 3.38, in an order that repeats every 101 steps: sample(0)
// is -2.5 and sample(1) is 37 / 17 - 2.5, about -0.32. The largest index used here is far from
// overflowing the product.
float sample(int n) { return static_cast<float>((n * 37) % 101) / 17.0f - 2.5f; }

struct Input {
    std::vector<zel::mat4> a, b, c;
    std::vector<zel::vec4> v4, out4;
    std::vector<zel::vec3> v3, out3;
    zel::mat4 transform;

    Input() : a(count), b(count), c(count), v4(count), out4(count), v3(count), out3(count)
    {
        for (int n = 0; n < count; ++n) {
            for (int e = 0; e < 16; ++e) {
                a[n].m[e] = sample(n * 16 + e);
                // The shift by 7 keeps the second factor from being equal to the first.
                b[n].m[e] = sample(n * 16 + e + 7);
            }
            v4[n] = zel::vec4(sample(n), sample(n + 1), sample(n + 2), 1.0f);
            v3[n] = zel::vec3(sample(n + 3), sample(n + 4), sample(n + 5));
        }
        for (int e = 0; e < 16; ++e)
            transform.m[e] = sample(e + 11);
        // With m[3], m[7] and m[11] not zero either, w differs from point to point and
        // PointTransform has a real division to do. For the first point w comes to about 1.35, a
        // factor of about 0.74.
        transform.m[15] = 3.0f;
    }
};

// Filled once and const, so each pair of benchmarks reads the same numbers; results go to vectors
// of their own.
const Input& input()
{
    static const Input data;
    return data;
}

void Mat4Mult_kavelin(benchmark::State& state)
{
    const Input& in = input();
    std::vector<zel::mat4> c(count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n)
            zel::mult(c[n], in.a[n], in.b[n]);
        // The two calls make the compiler treat the results as read, so the stores of a pass
        // cannot be dropped.
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

void Mat4Mult_baseline(benchmark::State& state)
{
    const Input& in = input();
    // Walks the whole array as floats, which relies on a mat4 being sixteen floats and nothing
    // more: matrix n starts at a + 16 * n.
    const float* a = in.a.front().m;
    const float* b = in.b.front().m;
    std::vector<float> c(16 * count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n) {
            const float* an = a + 16 * n;
            const float* bn = b + 16 * n;
            float* cn = c.data() + 16 * n;
            float r[16];
            // Matrices are stored by columns, j being the column and i the row. So r[5] is an[1] *
            // bn[4] + an[5] * bn[5] + an[9] * bn[6] + an[13] * bn[7].
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    r[4 * j + i] = an[i] * bn[4 * j] + an[4 + i] * bn[4 * j + 1] + an[8 + i] * bn[4 * j + 2]
                        + an[12 + i] * bn[4 * j + 3];
            std::memcpy(cn, r, sizeof r);
        }
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

void Vec4Transform_kavelin(benchmark::State& state)
{
    const Input& in = input();
    const zel::mat4 transform = in.transform;
    std::vector<zel::vec4> out(count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n)
            zel::mult(out[n], transform, in.v4[n]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void Vec4Transform_baseline(benchmark::State& state)
{
    const Input& in = input();
    float m[16];
    std::memcpy(m, in.transform.m, sizeof m);
    // Relies on x, y, z and w lying side by side, four floats to a vector.
    const float* v = &in.v4.front().x;
    std::vector<float> out(4 * count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n) {
            const float* vn = v + 4 * n;
            float* on = out.data() + 4 * n;
            float r[4];
            // The same column order: r[1] is m[1] * x + m[5] * y + m[9] * z + m[13] * w, with w
            // being 1 in this input.
            for (int i = 0; i < 4; ++i)
                r[i] = m[i] * vn[0] + m[4 + i] * vn[1] + m[8 + i] * vn[2] + m[12 + i] * vn[3];
            std::memcpy(on, r, sizeof r);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void PointTransform_kavelin(benchmark::State& state)
{
    const Input& in = input();
    const zel::mat4 transform = in.transform;
    std::vector<zel::vec3> out(count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n)
            zel::mult_pos(out[n], transform, in.v3[n]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void PointTransform_baseline(benchmark::State& state)
{
    const Input& in = input();
    float m[16];
    std::memcpy(m, in.transform.m, sizeof m);
    // Here the step is three floats, so a vec3 must carry no padding.
    const float* v = &in.v3.front().x;
    std::vector<float> out(3 * count);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n) {
            const float* vn = v + 3 * n;
            float* on = out.data() + 3 * n;
            const float w = m[3] * vn[0] + m[7] * vn[1] + m[11] * vn[2] + m[15];
            // A w within 1e-5 of zero leaves the point undivided instead of blowing it up to huge
            // or infinite values.
            const float factor = (w > -1e-5f && w < 1e-5f) ? 1.0f : 1.0f / w;
            // One division serves all three coordinates, which are then only multiplied. The
            // missing fourth coordinate counts as 1, so m[12] to m[14] are added as they are.
            const float r[3] = { (m[0] * vn[0] + m[4] * vn[1] + m[8] * vn[2] + m[12]) * factor,
                (m[1] * vn[0] + m[5] * vn[1] + m[9] * vn[2] + m[13]) * factor,
                (m[2] * vn[0] + m[6] * vn[1] + m[10] * vn[2] + m[14]) * factor };
            std::memcpy(on, r, sizeof r);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

}

BENCHMARK(Mat4Mult_kavelin)->Name("Mat4Mult/kavelin");
BENCHMARK(Mat4Mult_baseline)->Name("Mat4Mult/baseline");
BENCHMARK(Vec4Transform_kavelin)->Name("Vec4Transform/kavelin");
BENCHMARK(Vec4Transform_baseline)->Name("Vec4Transform/baseline");
BENCHMARK(PointTransform_kavelin)->Name("PointTransform/kavelin");
BENCHMARK(PointTransform_baseline)->Name("PointTransform/baseline");
