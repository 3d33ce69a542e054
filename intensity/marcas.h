// The intensity table: a peak acceleration (cm/s^2) to an intensity value.
#pragma once

// Upper bounds are inclusive. A peak that passes no test (NaN) leaves
// `value` as it was, so callers carry the previous value on.
inline void marcas(float p, float& value) {
    if (p <= 1.7f) value = 1.0f;
    if (p > 1.7f && p <= 14.0f) value = 2.5f;
    if (p > 14.0f && p <= 39.0f) value = 4.0f;
    if (p > 39.0f && p <= 92.0f) value = 5.0f;
    if (p > 92.0f && p <= 180.0f) value = 6.0f;
    if (p > 180.0f && p <= 340.0f) value = 7.0f;
    if (p > 340.0f && p <= 650.0f) value = 8.0f;
    if (p > 650.0f && p <= 1240.0f) value = 9.0f;
    if (p > 1240.0f) value = 10.0f;
}
