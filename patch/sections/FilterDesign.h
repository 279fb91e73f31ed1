// What the echo's filter designs share.
#pragma once

// 2 pi to the precision the filter designs use; their coefficients depend on
// this exact value.
constexpr float kDesignTwoPi = 6.28319f;
