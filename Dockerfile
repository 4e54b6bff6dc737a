# korvanta-mcp for a team: `korvanta-mcp --http 0.0.0.0:8080` serves MCP at
# :8080/mcp, each request with its user's own Korvanta API token
# ("Authorization: Bearer <token>"), so the image holds no secret. Two
# stages: the Release build and its .deb on Debian 12, then that .deb
# installed with apt, which brings its runtime libraries, on a slim Debian 12.
#
#   docker build -t korvanta-mcp .
#   docker run --rm -p 8080:8080 --stop-timeout 30 korvanta-mcp
#
# --stop-timeout: on SIGTERM the server lets calls in flight finish for up to
# --drain-timeout (25 s) before it exits; Docker's default of 10 s would cut
# them with SIGKILL. deploy/ has the Kubernetes and nginx set-ups.
#
# No container has been built or run from this file where it was written:
# those machines reach no container registry. Its runtime stage is proven by
# scripts/test-clean-root instead, on a minimal Debian 12 root made with
# debootstrap in place of debian:12-slim: the same `scripts/bootstrap
# package`, Release build and `cpack -G DEB`, the .deb installed with apt,
# the user made by the useradd line below, and the installed server run as
# that user with --http on a read-only root, answering deploy/healthz (this
# HEALTHCHECK), a tool call and SIGTERM. Where it differs: the check's apt
# installs recommended packages too, where this file names the one the
# server needs (ca-certificates).

# The runtime stage's base, e.g. a mirror's copy of debian:12-slim.
ARG BASE_IMAGE=debian:12-slim

FROM debian:12 AS build
# The Korvanta API host the server is built for (see the README).
ARG KORVANTA_API_DOMAIN=api.korvanta.com
WORKDIR /src/korvanta-mcp
COPY . .
RUN scripts/bootstrap package \
 && cmake --preset release -DKORVANTA_API_DOMAIN="$KORVANTA_API_DOMAIN" \
 && cmake --build build-release \
 && cd build-release \
 && cpack -G DEB

FROM ${BASE_IMAGE}
COPY --from=build /src/korvanta-mcp/build-release/korvanta-mcp_*.deb /tmp/
# libcurl only recommends ca-certificates; without it no answer of the API
# is trusted.
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      /tmp/korvanta-mcp_*.deb ca-certificates \
 && rm -rf /var/lib/apt/lists/* /tmp/korvanta-mcp_*.deb \
 && useradd --no-log-init --user-group --uid 10001 --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin korvanta
# The health check needs bash alone: the image has no curl.
COPY deploy/healthz /usr/local/bin/korvanta-mcp-healthz
# Numeric, so that Kubernetes can check runAsNonRoot against it.
USER 10001:10001
EXPOSE 8080
# 503 while draining after SIGTERM; no answer once the server stops.
HEALTHCHECK --interval=10s --timeout=3s --start-period=5s --retries=3 \
  CMD ["/usr/local/bin/korvanta-mcp-healthz", "127.0.0.1:8080"]
ENTRYPOINT ["/usr/bin/korvanta-mcp"]
# On all addresses: each request brings its own token (no --shared-token).
CMD ["--http", "0.0.0.0:8080"]
