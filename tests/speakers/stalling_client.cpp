// A JACK client that keeps its server waiting: every EVERY cycles its process callback sleeps
// for SLEEP microseconds, longer than a cycle, so that the server misses its deadline. It runs
// until SIGINT or SIGTERM and says "stalling" once its callback runs.
//   speakers_stalling_client EVERY SLEEP

#include <jack/jack.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Stalls {
    unsigned every = 0;
    long sleepNanoseconds = 0;
    unsigned cycles = 0;
    std::atomic<bool> ran{false};
};

int stallNow(jack_nframes_t, void* state) {
    auto& stalls = *static_cast<Stalls*>(state);
    stalls.ran.store(true);
    if (++stalls.cycles % stalls.every == 0) {
        const timespec pause{stalls.sleepNanoseconds / 1'000'000'000,
                             stalls.sleepNanoseconds % 1'000'000'000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: speakers_stalling_client EVERY SLEEP_USECS\n");
        return 2;
    }
    Stalls stalls;
    stalls.every = static_cast<unsigned>(std::atoi(argv[1]));
    stalls.sleepNanoseconds = std::atol(argv[2]) * 1000;
    if (stalls.every == 0) {
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tovrel-test-staller", JackNoStartServer, &status);
    if (client == nullptr || jack_set_process_callback(client, stallNow, &stalls) != 0 ||
        jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot run as a JACK client (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    while (!stalls.ran.load()) {
        usleep(1000);
    }
    std::printf("stalling\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
