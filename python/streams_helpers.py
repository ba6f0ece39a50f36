# Reading an output topic without callbacks. Compiled into pykolu_mavo_streams and run in its
# namespace at import, after RtdeClient and _Samples are registered (so no docstring here: it
# would replace the module's).
#
# The polling thread files each message into a bounded queue (_Samples) without the interpreter
# lock; a reader takes samples out as dicts of value name to value. When the reader falls behind,
# the oldest samples go first and are counted in `dropped`.

import asyncio as _asyncio


class RtdeStream:
    """The samples of one output topic, as an iterator inside a ``with`` block.

    Entering registers the topic and subscribes to it; leaving removes it. Iterating waits for
    the next sample, at most ``timeout`` seconds (None: no limit), then raises TimeoutError.
    At most ``maxsize`` samples wait; when more arrive, the oldest go and ``dropped`` counts them.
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
        self._samples = self._client._subscribeSamples(channel, self._names, self._maxsize, notify)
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

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exc_info):
        self._close()

    def __iter__(self):
        return self

    def __next__(self):
        if self._samples is None or self._samples.closed:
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
        await _asyncio.to_thread(self._open, notify)
        return self

    async def __aexit__(self, *exc_info):
        await _asyncio.to_thread(self._close)

    def __aiter__(self):
        return self

    async def __anext__(self):
        while True:
            if self._samples is None or self._samples.closed:
                raise StopAsyncIteration
            self._wake.clear()
            sample = self._samples.pop()
            if sample is not None:
                return sample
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
