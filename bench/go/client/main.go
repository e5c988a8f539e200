// A manager client in Go with net/http and crypto/ecdsa that sends the
// agent's signed requests on the agent's schedule: register once, a
// heartbeat every 15 s, a task pull every 10 s (the manager has no tasks
// for it). The yardstick for a running agent's memory.
package main

import (
	"bytes"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"encoding/base64"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net/http"
	"strconv"
	"time"
)

// identity is Base64 of SEQUENCE { SEQUENCE { OID P-256, 00 00 }, BIT STRING 00 04 X Y },
// the agent's layout of its public key.
func identity(pub *ecdsa.PublicKey) string {
	oid := []byte{0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}
	alg := append([]byte{0x30, byte(len(oid) + 2)}, oid...)
	alg = append(alg, 0x00, 0x00)
	point := elliptic.Marshal(elliptic.P256(), pub.X, pub.Y)
	bits := append([]byte{0x03, byte(len(point) + 1), 0x00}, point...)
	body := append(alg, bits...)
	return base64.StdEncoding.EncodeToString(append([]byte{0x30, byte(len(body))}, body...))
}

type client struct {
	endpoint string
	key      *ecdsa.PrivateKey
	id       string
	http     *http.Client
}

// sign signs the payload taken as the digest itself, as the agent does.
func (c *client) sign(payload []byte) string {
	sig, err := ecdsa.SignASN1(rand.Reader, c.key, payload)
	if err != nil {
		log.Fatal(err)
	}
	return base64.StdEncoding.EncodeToString(sig)
}

func (c *client) post(path string, record map[string]any) {
	body, _ := json.Marshal(record)
	resp, err := c.http.Post(c.endpoint+path, "application/json", bytes.NewReader(body))
	if err != nil {
		log.Printf("%s: %v", path, err)
		return
	}
	defer resp.Body.Close()
	answer, _ := io.ReadAll(resp.Body)
	var envelope struct {
		Code int    `json:"code"`
		Msg  string `json:"msg"`
	}
	if err := json.Unmarshal(answer, &envelope); err != nil || envelope.Code != 0 {
		log.Printf("%s: %d %s", path, resp.StatusCode, answer)
	}
}

func (c *client) timed(path string, extra string) {
	ts := time.Now().Unix()
	payload := extra + strconv.FormatInt(ts, 10)
	record := map[string]any{"identity": c.id, "timestamp": ts, "signature": c.sign([]byte(payload))}
	if extra != "" {
		record["rewardAddress"] = extra
	}
	c.post(path, record)
}

func main() {
	endpoint := flag.String("e", "http://127.0.0.1:8080", "manager endpoint")
	reward := flag.String("r", "0xDE000000000000000000000000000000000000A0", "reward address")
	flag.Parse()
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		log.Fatal(err)
	}
	c := &client{endpoint: *endpoint, key: key, id: identity(&key.PublicKey), http: &http.Client{Timeout: 30 * time.Second}}
	c.timed("/v1/ollama/register", *reward)
	fmt.Println("Register successfully!")
	go func() {
		for {
			c.timed("/v1/ollama/heartbeat", "")
			time.Sleep(15 * time.Second)
		}
	}()
	for {
		c.timed("/v1/ollama/tasks/pull", "")
		time.Sleep(10 * time.Second)
	}
}
