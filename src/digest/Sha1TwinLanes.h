// The check of suspects, one suspect and one of its disturbance vectors a lane of a vector
// register: each suspect's working state at the vector's recompression step, undone from its
// output, and from there its twin (its message with the vector's difference) run back to its
// chaining value and forward to its end. The same steps for every lane, since all the lanes'
// vectors share their recompression step.
//
// Each backend of the detector includes this file in its anonymous namespace, after including
// what it uses (<utility>, Sha1Detector.h, Sha1DisturbanceVectors.h, Sha1Rounds.h) and defining
// DIGLIST_LANES (what every function here carries: the backend's instruction set, and for the
// vector ones always inlined, so that they compile there with it) and a type of its vector
// operations:
//   V                                 the vector of lanes
//   kLanes                            how many
//   Set(x), Load(p), Store(p, v)      a 32-bit word in every lane, lanes from and to memory
//   LoadWords(blocks, w)              w[t] = word t of each lane's block, t = 0..15
//   Kept(v)                           v, kept as it is by the compiler's vectoriser
//   Differences(vectors, d)           d[t] = word t of each lane's vector's message difference
//   Add, Sub, Xor, Or                 lane by lane
//   Rotl<N>(v)                        each lane rotated left by N
//   Choose, Parity, Majority          SHA-1's step functions of three vectors
// and then instantiates TwinCheck with it. So this file has no include guard and includes
// nothing.

/// Step T's function of w, x and y.
template <typename L, int T>
DIGLIST_LANES typename L::V StepFunction(typename L::V w, typename L::V x, typename L::V y) {
    if constexpr (T < 20) {
        return L::Choose(w, x, y);
    } else if constexpr (T >= 40 && T < 60) {
        return L::Majority(w, x, y);
    } else {
        return L::Parity(w, x, y);
    }
}

/// The role of value K (v, w, x, y, z for 0 to 4) at step T: the steps rename the five working
/// values instead of moving them, so the state before any step is in its first order again
/// every five steps.
template <int T, int K>
constexpr int Role() {
    return (K + 5 - T % 5) % 5;
}

/// Step T forward with its message word.
template <typename L, int T>
DIGLIST_LANES void Forward(typename L::V* s, typename L::V word) {
    auto& w = s[Role<T, 1>()];
    auto& z = s[Role<T, 4>()];
    z = L::Add(L::Add(z, L::Add(word, L::Set(kSha1RoundConstants[T / 20]))),
               L::Add(StepFunction<L, T>(w, s[Role<T, 2>()], s[Role<T, 3>()]),
                      L::template Rotl<5>(s[Role<T, 0>()])));
    w = L::template Rotl<30>(w);
}

/// Step T undone, from the state after it to the one before, with its message word.
template <typename L, int T>
DIGLIST_LANES void Backward(typename L::V* s, typename L::V word) {
    auto& w = s[Role<T, 1>()];
    auto& z = s[Role<T, 4>()];
    w = L::template Rotl<2>(w);
    z = L::Sub(L::Sub(z, L::Add(word, L::Set(kSha1RoundConstants[T / 20]))),
               L::Add(StepFunction<L, T>(w, s[Role<T, 2>()], s[Role<T, 3>()]),
                      L::template Rotl<5>(s[Role<T, 0>()])));
}

/// Steps From to From + sizeof...(T) - 1 forward, with the words w[t] XOR difference[t].
template <typename L, int From, int... T>
DIGLIST_LANES void ForwardRun(typename L::V* s, const typename L::V* w,
                              const typename L::V* difference, std::integer_sequence<int, T...>) {
    (Forward<L, From + T>(s, L::Xor(w[From + T], difference[From + T])), ...);
}

/// Steps From - 1 down to From - sizeof...(T) undone, with the words w[t] XOR difference[t],
/// or w[t] alone without a difference.
template <typename L, int From, int... T>
DIGLIST_LANES void BackwardRun(typename L::V* s, const typename L::V* w,
                               const typename L::V* difference, std::integer_sequence<int, T...>) {
    if (difference != nullptr) {
        (Backward<L, From - 1 - T>(s, L::Xor(w[From - 1 - T], difference[From - 1 - T])), ...);
    } else {
        (Backward<L, From - 1 - T>(s, w[From - 1 - T]), ...);
    }
}

/// Whether the twin of one of the suspects along its lane's vector, checked from step Step,
/// reaches the suspect's output.
template <typename L, int Step>
DIGLIST_LANES bool TwinCheckFrom(const Sha1Suspect* const* suspects, const uint8_t* vectors,
                                 size_t count) {
    using V = typename L::V;
    constexpr size_t kWidth = L::kLanes;
    // Lanes past the suspects repeat the first, whose answer they give again.
    const unsigned char* blocks[kWidth];
    uint8_t along[kWidth];
    uint32_t output[5][kWidth];
    uint32_t last[5][kWidth];
    for (size_t lane = 0; lane < kWidth; ++lane) {
        const size_t k = lane < count ? lane : 0;
        const Sha1Suspect& suspect = *suspects[k];
        blocks[lane] = suspect.block;
        along[lane] = vectors[k];
        for (int i = 0; i < 5; ++i) {
            output[i][lane] = suspect.output[i];
            // The working values after the last step: the output less the input.
            last[i][lane] = suspect.output[i] - suspect.input[i];
        }
    }
    // The lanes' words and differences first: by the time the loads below read what the loop
    // above stored, its stores have left the store buffer, which a load of a whole vector
    // could not have been served from.
    V w[80];
    L::LoadWords(blocks, w);
    for (int t = 16; t < 80; ++t) {
        w[t] = L::Kept(
            L::template Rotl<1>(L::Xor(L::Xor(w[t - 3], w[t - 8]), L::Xor(w[t - 14], w[t - 16]))));
    }
    V difference[80];
    L::Differences(along, difference);
    V at[5];
    for (int i = 0; i < 5; ++i) {
        at[i] = L::Load(last[i]);
    }
    BackwardRun<L, 80>(at, w, nullptr, std::make_integer_sequence<int, 80 - Step>());

    V input[5];
    V end[5];
    for (int i = 0; i < 5; ++i) {
        input[i] = at[i];
        end[i] = at[i];
    }
    BackwardRun<L, Step>(input, w, difference, std::make_integer_sequence<int, Step>());
    ForwardRun<L, Step>(end, w, difference, std::make_integer_sequence<int, 80 - Step>());
    V differs = L::Set(0);
    for (int i = 0; i < 5; ++i) {
        differs = L::Or(differs, L::Xor(L::Add(input[i], end[i]), L::Load(output[i])));
    }
    uint32_t lanes[kWidth];
    L::Store(lanes, differs);
    bool reached = false;
    for (size_t lane = 0; lane < kWidth; ++lane) {
        reached = reached || lanes[lane] == 0;
    }
    return reached;
}

/// The backend's check: suspects, each along its vector, all of one step; kLanes at a time.
template <typename L>
DIGLIST_LANES bool TwinCheck(const Sha1Suspect* const* suspects, const uint8_t* vectors,
                             size_t count) {
    constexpr int kFirst = kSha1RecompressionSteps[0];
    constexpr int kSecond = kSha1RecompressionSteps[1];
    bool reached = false;
    for (size_t done = 0; done < count && !reached; done += L::kLanes) {
        const size_t lanes = count - done < L::kLanes ? count - done : L::kLanes;
        reached = kSha1VectorSteps[vectors[done]] == kFirst
                      ? TwinCheckFrom<L, kFirst>(suspects + done, vectors + done, lanes)
                      : TwinCheckFrom<L, kSecond>(suspects + done, vectors + done, lanes);
    }
    return reached;
}
