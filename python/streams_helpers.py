# Reading an output topic without callbacks. Compiled into pykolu_mavo_streams and run in its
# namespace at import, after RtdeClient and _Samples are registered (so no docstring here: it
# would replace the module's).
#
# The polling thread files each message into a bounded queue (_Samples) without the interpreter
# lock; a reader takes samples out as dicts of value name to value. When the reader falls behind,
# the oldest samples go first and are counted in `dropped`.

import asyncio as _asyncio
import threading as _threading


class RtdeStream:
    """The samples of one output topic, as an iterator.

    Inside a ``with`` block: entering registers the topic and subscribes to it; leaving removes
    it. Iterated with ``for`` outside a block, the loop does the same: it registers on its first
    step and removes the topic when it ends (also by ``break`` or an exception). Each step waits
    for the next sample, at most ``timeout`` seconds (None: no limit), then raises TimeoutError.
    At most ``maxsize`` samples wait; when more arrive, the oldest go and ``dropped`` counts them.
    The iteration ends when the block is left, or when the connection is closed or lost (after
    the samples that had arrived).
    """

    def __init__(self, client, names, frequency, *, maxsize=64, timeout=None, channel=0):
        if isinstance(names, str):
            names = [names]
        self._client = client
        self._names = list(names)
        self._frequency = frequency
        self._maxsize = maxsize
        self._timeout = timeout
        self._requested = channel
        self._channel = None
        self._samples = None

    @property
    def names(self):
        return list(self._names)

    @property
    def channel(self):
        """The channel the topic got, None outside the block."""
        return self._channel

    @property
    def dropped(self):
        """Samples that arrived while the queue was full, so that the oldest waiting one went."""
        return self._samples.dropped if self._samples else 0

    @property
    def received(self):
        return self._samples.received if self._samples else 0

    def _open(self, notify=None):
        if self._channel is not None:
            raise RuntimeError("the stream is open already")
        channel = self._client.setTopic(to_server=False, names=self._names, frequency=self._frequency,
                                        channel=self._requested)
        if channel < 0:
            raise RuntimeError(f"setTopic refused the topic {self._names} at {self._frequency} Hz: {channel}"
                               " (-1: not connected, not logged in or a name the controller does not offer;"
                               " -2: no free channel)")
        try:
            self._samples = self._client._subscribeSamples(channel, self._names, self._maxsize, notify)
        except BaseException:
            self._client.removeTopic(to_server=False, channel=channel)
            raise
        self._channel = channel

    def _close(self):
        if self._channel is None:
            return
        channel, self._channel = self._channel, None
        try:
            self._client.removeTopic(to_server=False, channel=channel)
        finally:
            self._samples.close()

    def _timed_out(self):
        return TimeoutError(f"no sample of {self._names} within {self._timeout} s")

    def _unopened(self):
        return RuntimeError("the stream is not open: iterate it with `for`, or use it inside "
                            "`with client.stream(...) as samples:`")

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exc_info):
        self._close()

    def __iter__(self):
        if self._samples is None:
            return self._iterate_open()
        return self

    def _iterate_open(self):
        with self:
            yield from self

    def __next__(self):
        if self._samples is None:
            raise self._unopened()
        if self._channel is None:  # the block was left
            raise StopIteration
        sample = self._samples.get(self._timeout)
        if sample is not None:
            return sample
        if self._samples.closed:
            raise StopIteration
        raise self._timed_out()


class AsyncRtdeStream(RtdeStream):
    """RtdeStream for asyncio: ``async with`` and ``async for``. Registration and removal run in
    a worker thread; each arriving sample wakes the event loop through call_soon_threadsafe."""

    async def __aenter__(self):
        loop = _asyncio.get_running_loop()
        self._wake = wake = _asyncio.Event()

        def notify():
            try:
                loop.call_soon_threadsafe(wake.set)
            except RuntimeError:  # the loop is closed; the stream is being abandoned
                pass

        # A cancelled wait leaves the registration running in its thread: whichever side comes
        # second (the registration finishing, or the cancellation) removes what it registered,
        # so that no topic, subscription or loop wake-up outlives a block that never started.
        guard = _threading.Lock()
        state = {"abandoned": False, "entered": False}

        def register():
            self._open(notify)
            with guard:
                state["entered"] = not state["abandoned"]
            if not state["entered"]:
                self._close()

        try:
            await _asyncio.to_thread(register)
        except BaseException:
            with guard:
                state["abandoned"] = True
                undo = state["entered"]
            if undo:
                _threading.Thread(target=self._close, name="mavo_stream_close").start()
            raise
        return self

    async def __aexit__(self, *exc_info):
        await _asyncio.to_thread(self._close)

    def __aiter__(self):
        if self._samples is None:
            return self._aiterate_open()
        return self

    async def _aiterate_open(self):
        async with self:
            async for sample in self:
                yield sample

    async def __anext__(self):
        if self._samples is None:
            raise self._unopened()
        while True:
            if self._channel is None:
                raise StopAsyncIteration
            self._wake.clear()
            sample = self._samples.pop()
            if sample is not None:
                return sample
            if self._samples.closed:
                raise StopAsyncIteration
            try:
                await _asyncio.wait_for(self._wake.wait(), self._timeout)
            except TimeoutError:
                raise self._timed_out() from None


def _stream(self, names, frequency, *, maxsize=64, timeout=None, channel=0):
    """A context manager over the output topic ``names`` at ``frequency`` Hz, yielding samples
    as dicts of name to value (see RtdeStream)."""
    return RtdeStream(self, names, frequency, maxsize=maxsize, timeout=timeout, channel=channel)


def _astream(self, names, frequency, *, maxsize=64, timeout=None, channel=0):
    """stream() for asyncio: an async context manager and async iterator (see AsyncRtdeStream)."""
    return AsyncRtdeStream(self, names, frequency, maxsize=maxsize, timeout=timeout, channel=channel)


_stream.__name__ = _stream.__qualname__ = "stream"
_astream.__name__ = _astream.__qualname__ = "astream"
RtdeClient.stream = _stream  # noqa: F821 - registered by the module before this runs
RtdeClient.astream = _astream  # noqa: F821
del _stream, _astream
